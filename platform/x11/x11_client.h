#pragma once

#include <X11/Xlib.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_scale.h"

// What every X client of ours does alike: the game window on X11, the game's own message box
// and the tests that look at both. Properties are read whole and typed; a property that is
// missing, or not of the type asked for, reads as nothing.
namespace x11 {

Atom Intern(Display* display, const char* name);

std::optional<long> Cardinal(Display* display, ::Window window, const char* property);
std::optional<::Window> WindowIn(Display* display, ::Window window, const char* property);
// 8-bit text of `type` (UTF8_STRING, or STRING for the old WM_NAME).
std::string Text(Display* display, ::Window window, const char* property,
                 const char* type = "UTF8_STRING");
bool Has(Display* display, ::Window window, const char* property);

void SetCardinal(Display* display, ::Window window, const char* property, long value);
void SetAtoms(Display* display, ::Window window, const char* property,
              std::initializer_list<const char*> atoms);
void SetText(Display* display, ::Window window, const char* property, std::string_view utf8);

// A request about `about` to the window manager, sent to the root window as the window-manager
// conventions ask of applications, pagers and task bars.
void SendToRoot(Display* display, ::Window about, const char* message,
                const std::array<long, 5>& data);

// The one rule for "is there a window manager": someone holds the screen's WM_Sn selection,
// or names a check window on the root that still exists (some name themselves only there).
// Without one, nobody places a new window or gives it the keyboard: its owner does.
bool WindowManagerRunning(Display* display);
// Asks the server to tell when the window manager's selection changes hands (XFixes).
void WatchWindowManager(Display* display);

// The window scale the desktop asks of X clients, read now (platform::X11DesktopScale).
platform::DesktopScale DesktopScale(Display* display);

// Keeps a box in front of the game with the keyboard whatever the window manager does: without
// one (from the start, or once it has gone) it raises itself and takes the keyboard; under a
// new window manager, once that one has taken it in hand, it asks to be activated; and the
// keyboard left to nobody, to the game or to a window no client owns, it takes back.
class FrontKeeper {
 public:
  FrontKeeper(Display* display, ::Window box, ::Window game);
  // Every event of the box's connection passes through here.
  void OnEvent(const XEvent& event);

 private:
  void TakeKeyboard();
  // With nobody, in a window no client owns, or with the game (which takes no input while
  // its box is open).
  bool KeyboardAdrift();

  Display* display_;
  ::Window box_;
  ::Window game_;
  // Asks left to be activated, under a window manager that is settling: a bounded number, as
  // one that refuses may answer each ask with a property change of its own.
  int asks_ = 0;
};

// While it lives, X errors on `display` are caught rather than fatal: for requests that may
// name a window someone else has just destroyed. Errors of other connections go on to the
// handler that was there before.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Whether a request since the trap was set failed (waits for the server's answers).
  bool Caught();

 private:
  static int OnError(Display* display, XErrorEvent* error);
  Display* display_;
  XErrorHandler previous_;
  ErrorTrap* outer_;
  bool caught_ = false;
};

}  // namespace x11
