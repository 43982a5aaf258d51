#include "platform/x11/x11_client.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace x11 {

namespace {

// The innermost trap: Xlib's error handler is one for the whole process.
ErrorTrap* g_trap = nullptr;

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;

  Property(Display* display, ::Window window, const char* name, Atom wanted, long longest) {
    unsigned long after = 0;
    if (XGetWindowProperty(display, window, Intern(display, name), 0, longest, False, wanted, &type,
                           &format, &count, &after, &data) != Success) {
      data = nullptr;
      count = 0;
    }
    if (data != nullptr && wanted != AnyPropertyType && type != wanted) count = 0;
  }
  ~Property() {
    if (data != nullptr) XFree(data);
  }
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
};

constexpr long kLongest = 1 << 16;  // in 32-bit units: more than any property we read

// ICCCM's WM_Sn: held by the window manager of screen n.
Atom WindowManagerSelection(Display* display) {
  const std::string name = "WM_S" + std::to_string(DefaultScreen(display));
  return XInternAtom(display, name.c_str(), False);
}

// Whether `event` says the window manager's selection changed hands (WatchWindowManager).
bool WindowManagerChanged(Display* display, const XEvent& event) {
  int event_base = 0, error_base = 0;
  return XFixesQueryExtension(display, &event_base, &error_base) &&
         event.type == event_base + XFixesSelectionNotify &&
         reinterpret_cast<const XFixesSelectionNotifyEvent&>(event).selection ==
             WindowManagerSelection(display);
}

// 32-bit items of a property of `type`.
std::vector<long> Longs(Display* display, ::Window window, const char* property, Atom type) {
  const Property p(display, window, property, type, kLongest);
  if (p.format != 32 || p.data == nullptr) return {};
  // Xlib hands 32-bit items over as longs.
  const auto* items = reinterpret_cast<const long*>(p.data);
  return std::vector<long>(items, items + p.count);
}

}  // namespace

Atom Intern(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::optional<long> Cardinal(Display* display, ::Window window, const char* property) {
  const std::vector<long> items = Longs(display, window, property, XA_CARDINAL);
  if (items.empty()) return std::nullopt;
  return items.front();
}

std::optional<::Window> WindowIn(Display* display, ::Window window, const char* property) {
  const std::vector<long> items = Longs(display, window, property, XA_WINDOW);
  if (items.empty() || items.front() == 0) return std::nullopt;
  return static_cast<::Window>(items.front());
}

std::string Text(Display* display, ::Window window, const char* property, const char* type) {
  const Property p(display, window, property, Intern(display, type), kLongest);
  if (p.format != 8 || p.data == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p.data), p.count);
}

bool Has(Display* display, ::Window window, const char* property) {
  const Property p(display, window, property, AnyPropertyType, 0);
  return p.type != None;
}

void SetCardinal(Display* display, ::Window window, const char* property, long value) {
  XChangeProperty(display, window, Intern(display, property), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
}

void SetAtoms(Display* display, ::Window window, const char* property,
              std::initializer_list<const char*> atoms) {
  std::vector<Atom> values;
  for (const char* name : atoms) values.push_back(Intern(display, name));
  XChangeProperty(display, window, Intern(display, property), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()),
                  static_cast<int>(values.size()));
}

void SetText(Display* display, ::Window window, const char* property, std::string_view utf8) {
  XChangeProperty(display, window, Intern(display, property), Intern(display, "UTF8_STRING"), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                  static_cast<int>(utf8.size()));
}

void SendToRoot(Display* display, ::Window about, const char* message,
                const std::array<long, 5>& data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = about;
  event.xclient.message_type = Intern(display, message);
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

bool WindowManagerRunning(Display* display) {
  if (XGetSelectionOwner(display, WindowManagerSelection(display)) != None) return true;
  const std::optional<::Window> check =
      WindowIn(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
  if (!check) return false;
  ErrorTrap trap(display);
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, *check, &attributes) != 0 && !trap.Caught();
}

void WatchWindowManager(Display* display) {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) return;
  XFixesSelectSelectionInput(display, DefaultRootWindow(display), WindowManagerSelection(display),
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
}

FrontKeeper::FrontKeeper(Display* display, ::Window box, ::Window game)
    : display_(display), box_(box), game_(game) {
  WatchWindowManager(display);
  // Where the keyboard goes: the box's own, the game's, and the root's (told when nobody has
  // it). The game's window may be gone already.
  ErrorTrap trap(display);
  for (const auto& [window, mask] :
       {std::pair{box, PropertyChangeMask | FocusChangeMask}, std::pair{game, FocusChangeMask},
        std::pair{DefaultRootWindow(display), FocusChangeMask}}) {
    XWindowAttributes attributes;
    if (window != 0 && XGetWindowAttributes(display, window, &attributes) != 0) {
      XSelectInput(display, window, attributes.your_event_mask | mask);
    }
  }
}

void FrontKeeper::OnEvent(const XEvent& event) {
  const ::Window root = DefaultRootWindow(display_);
  const bool changed = WindowManagerChanged(display_, event);
  const bool reparented = event.type == ReparentNotify && event.xreparent.window == box_;
  const bool mapped = event.type == MapNotify && event.xmap.window == box_;
  const bool exposed = event.type == Expose && event.xexpose.window == box_;
  if (changed || reparented || mapped) {
    const bool running = WindowManagerRunning(display_);
    // A new window manager, or one that takes the box in hand (framing it), decides where the
    // keyboard goes as it settles: the box asks for it until it has it (64 times at most).
    if (running && (changed || (reparented && event.xreparent.parent != root))) asks_ = 64;
    // Without a window manager nobody gives a window the keyboard: not when it is shown, when
    // the window manager goes, nor when it lets go of the box on its way out.
    if (!running) TakeKeyboard();
  }
  if ((mapped || exposed) && KeyboardAdrift()) {
    // Left adrift while the box could not take it (unmapped, or in a frame not yet shown).
    TakeKeyboard();
  } else if (event.type == FocusOut && event.xfocus.window == box_ &&
             event.xfocus.mode != NotifyGrab && event.xfocus.detail != NotifyInferior) {
    // A window manager starting puts the keyboard in a window of its own (xfwm4's "no
    // focus"), and says so to nobody else.
    if (KeyboardAdrift()) TakeKeyboard();
  } else if (event.type == FocusIn && event.xfocus.mode != NotifyGrab) {
    // (A grab ending or under way says where the keyboard really is as well.)
    const bool nobody = event.xfocus.window == root && (event.xfocus.detail == NotifyPointerRoot ||
                                                        event.xfocus.detail == NotifyDetailNone);
    if (event.xfocus.window == box_) {
      asks_ = 0;
    } else if (nobody || event.xfocus.window == game_) {
      // The game has the keyboard, which takes no input while its box is open, or nobody has:
      // a window manager going or starting does either. Another window's having it is its
      // own doing.
      TakeKeyboard();
    }
  } else if (asks_ > 0 && event.type == PropertyNotify && event.xproperty.window == box_) {
    --asks_;
    // Each property the window manager sets on the box says the server's time now, later
    // than the player's last input. Source 1, an application.
    SendToRoot(display_, box_, "_NET_ACTIVE_WINDOW",
               {1, static_cast<long>(event.xproperty.time), 0, 0, 0});
    XFlush(display_);
  }
}

bool FrontKeeper::KeyboardAdrift() {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  if (focus == game_) return true;
  // Nobody's, or a window no client owns (none of it or its ancestors has WM_STATE).
  ErrorTrap trap(display_);
  for (::Window w = focus; w != None && w != PointerRoot && w != DefaultRootWindow(display_);) {
    ::Window root = None, *children = nullptr;
    unsigned int n = 0;
    if (Has(display_, w, "WM_STATE") || !XQueryTree(display_, w, &root, &w, &children, &n)) {
      return false;
    }
    if (children != nullptr) XFree(children);
  }
  return true;
}

void FrontKeeper::TakeKeyboard() {
  ErrorTrap trap(display_);  // the box may be unmapped for a moment, in a window manager's hands
  if (!WindowManagerRunning(display_)) XRaiseWindow(display_, box_);
  XSetInputFocus(display_, box_, RevertToPointerRoot, CurrentTime);
  XFlush(display_);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(g_trap) {
  XSync(display_, False);  // earlier requests' errors are not ours to catch
  previous_ = XSetErrorHandler(OnError);
  g_trap = this;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  g_trap = outer_;
  XSetErrorHandler(previous_);
}

bool ErrorTrap::Caught() {
  XSync(display_, False);
  return caught_;
}

int ErrorTrap::OnError(Display* display, XErrorEvent* error) {
  for (ErrorTrap* trap = g_trap; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ == display) {
      trap->caught_ = true;
      return 0;
    }
  }
  // Every trap installed the same handler; the outermost one knows who was there first.
  ErrorTrap* outermost = g_trap;
  while (outermost->outer_ != nullptr) outermost = outermost->outer_;
  return outermost->previous_ != nullptr ? outermost->previous_(display, error) : 0;
}

platform::DesktopScale DesktopScale(Display* display) {
  const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
  std::string settings;
  if (const ::Window owner = XGetSelectionOwner(display, Intern(display, selection.c_str()));
      owner != None) {
    ErrorTrap trap(display);  // the settings manager may be gone by now
    settings = Text(display, owner, "_XSETTINGS_SETTINGS", "_XSETTINGS_SETTINGS");
  }
  const std::string resources = Text(display, RootWindow(display, 0), "RESOURCE_MANAGER", "STRING");
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(settings.data()), settings.size());
  return platform::X11DesktopScale(bytes, resources);
}

}  // namespace x11
