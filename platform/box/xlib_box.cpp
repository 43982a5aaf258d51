/*
 * Draws the message box with plain Xlib. ShowXlibBox opens the display, picks a core font and runs
 * a Dialog. The Dialog constructor lays out the icon, the text lines and an OK button in unscaled
 * units. It then creates a fixed-size window k times larger, centred over the game's window, sets
 * the window manager hints and properties, and maps it. Run handles events: it draws on Expose,
 * ends the launcher's startup notification on map, and returns the timestamp of the key, click or
 * close request that dismissed the box. Each frame is drawn at scale 1 into a pixmap and, at
 * larger scales, enlarged pixel by pixel before it reaches the window.
 */
#include "platform/box/xlib_box.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/x11/x11_client.h"

namespace platform {

namespace {

// Layout sizes in unscaled pixels; the window's real size is these multiplied by k_.
constexpr int kMargin = 16, kIconSide = 48, kButtonW = 88, kButtonH = 28;

// Splits the text on LF and always yields at least one line; "a\n" gives "a" followed by an empty
// line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

unsigned long Colour(Display* d, Colormap map, std::uint32_t rgb) {
  XColor c{};
  // Multiplying an 8-bit channel by 257 spreads 0..255 over X's 0..65535, so 0xFF becomes 0xFFFF.
  c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  c.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  c.flags = DoRed | DoGreen | DoBlue;
  // Falls back to black when the colormap cannot allocate the colour.
  return XAllocColor(d, map, &c) ? c.pixel : BlackPixel(d, DefaultScreen(d));
}

// Installed as the error handler, so X protocol errors are ignored instead of ending the process.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// The launcher's startup notification ID (freedesktop): its "_TIME" suffix is when the player
// asked for the game.
unsigned long StartupTime(const std::string& id) {
  // Takes the last "_TIME", and the digits after it must run to the end of the id. "x_TIME123"
  // gives 123, while "x_TIME12y", an id with no suffix, and "_TIME" with nothing after it all give
  // 0.
  const std::size_t at = id.rfind("_TIME");
  if (at == std::string::npos) return 0;
  char* end = nullptr;
  const unsigned long time = std::strtoul(id.c_str() + at + 5, &end, 10);
  return end != nullptr && *end == '\0' ? time : 0;
}

// Tells the launcher the game has shown its first window: a message to the root window in
// pieces of 20 bytes, the last ending with a NUL.
void EndStartup(Display* d, ::Window from, const std::string& id) {
  std::string message = "remove: ID=\"";
  for (char c : id) {
    // Quotes and backslashes in the id get a backslash, so the value stays inside its quotes.
    if (c == '"' || c == '\\') message += '\\';
    message += c;
  }
  message += '"';
  // The NUL is part of the message and marks where it ends.
  message += '\0';
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = from;
  e.xclient.format = 8;
  // A 45-byte message goes out in three events: the first typed _NET_STARTUP_INFO_BEGIN, the other
  // two _NET_STARTUP_INFO.
  for (std::size_t at = 0; at < message.size(); at += 20) {
    e.xclient.message_type =
        XInternAtom(d, at == 0 ? "_NET_STARTUP_INFO_BEGIN" : "_NET_STARTUP_INFO", False);
    // Clears all 20 data bytes, so a shorter last piece carries nothing left over from the piece
    // before it.
    std::fill(std::begin(e.xclient.data.b), std::end(e.xclient.data.b), '\0');
    message.copy(e.xclient.data.b, 20, at);
    XSendEvent(d, DefaultRootWindow(d), False, PropertyChangeMask, &e);
  }
  XFlush(d);
}

// Owns the box's window, GC and icon image for one showing. Construction creates and maps the
// window, Run blocks until the box is dismissed, and destruction frees the server resources. The
// display, the font and the art belong to the caller and must outlive it.
class Dialog {
 public:
  Dialog(Display* d, XFontStruct* font, const BoxRequest& request,
         std::span<const std::uint8_t> icon_rgba)
      : d_(d),
        font_(font),
        lines_(Lines(request.text)),
        icon_rgba_(icon_rgba),
        startup_id_(request.startup_id),
        k_(request.scale) {
    const auto parent = static_cast<::Window>(request.x11_parent);
    const std::string& title = request.title;
    const int screen = DefaultScreen(d);
    const Colormap map = DefaultColormap(d, screen);
    background_ = Colour(d, map, 0xEDEDED);
    ink_ = Colour(d, map, 0x000000);
    button_ = Colour(d, map, 0xFFFFFF);
    edge_ = Colour(d, map, 0x8C8C8C);
    // Two pixels of leading between lines.
    line_h_ = font->ascent + font->descent + 2;
    int text_w = 0;
    for (const std::string& line : lines_) {
      text_w = std::max(text_w, XTextWidth(font, line.c_str(), static_cast<int>(line.size())));
    }
    const int text_h = line_h_ * static_cast<int>(lines_.size());
    // The wider of margin, icon, margin, text, margin and the button with its two margins: a
    // 200-pixel text gives 296 against 120, so 296.
    width_ = std::max(3 * kMargin + kIconSide + text_w, 2 * kMargin + kButtonW);
    // Three margins (above, between, below), the taller of icon and text, and the button row.
    height_ = 3 * kMargin + std::max(kIconSide, text_h) + kButtonH;
    // Text shorter than the icon is centred against it; taller text starts at the top margin.
    text_y_ = kMargin + std::max(0, (kIconSide - text_h) / 2);
    button_x_ = width_ - kMargin - kButtonW;
    button_y_ = height_ - kMargin - kButtonH;

    const ::Window root = RootWindow(d, screen);
    // Over the game's window, else over the whole screen.
    int over_x = 0, over_y = 0, over_w = DisplayWidth(d, screen), over_h = DisplayHeight(d, screen);
    XWindowAttributes game{};
    ::Window child;
    // Both calls must succeed; otherwise the box is centred on the whole screen.
    if (parent != 0 && XGetWindowAttributes(d, parent, &game) &&
        XTranslateCoordinates(d, parent, root, 0, 0, &over_x, &over_y, &child)) {
      over_w = game.width;
      over_h = game.height;
    }
    // Centred by the scaled size: a 300-wide box at k 2 over a 1920-wide game starts (1920 - 600)
    // / 2 = 660 pixels in.
    const int x = over_x + (over_w - width_ * k_) / 2;
    const int y = over_y + (over_h - height_ * k_) / 2;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = background_;
    attributes.event_mask =
        ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    // Background and event mask are set at creation, so the server clears exposed areas to the
    // grey and reports the events Run handles.
    window_ = XCreateWindow(d, root, x, y, static_cast<unsigned>(width_ * k_),
                            static_cast<unsigned>(height_ * k_), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XStoreName(d, window_, title.c_str());
    x11::SetText(d, window_, "_NET_WM_NAME", title);
    XClassHint class_hint{const_cast<char*>("glomper"), const_cast<char*>("Glomper")};
    XSetClassHint(d, window_, &class_hint);
    XSizeHints size{};
    // Equal minimum and maximum sizes keep the window manager from resizing the box.
    size.flags = PPosition | PMinSize | PMaxSize;
    size.x = x;
    size.y = y;
    size.min_width = size.max_width = width_ * k_;
    size.min_height = size.max_height = height_ * k_;
    XSetWMNormalHints(d, window_, &size);
    XWMHints wm{};
    wm.flags = InputHint | StateHint;
    // Asks the window manager to give the box keyboard focus.
    wm.input = True;
    wm.initial_state = NormalState;
    XSetWMHints(d, window_, &wm);
    // A box of the game's window: window managers that hide other windows behind a
    // full-screen one (i3) show its own dialogs above it, with the keyboard.
    if (parent != 0) XSetTransientForHint(d, window_, parent);
    if (!startup_id_.empty()) {
      x11::SetText(d, window_, "_NET_STARTUP_ID", startup_id_);
      // When the player launched the game: later than any input a window manager compares.
      if (const long time = static_cast<long>(StartupTime(startup_id_)); time != 0) {
        x11::SetCardinal(d, window_, "_NET_WM_USER_TIME", time);
      }
    }
    x11::SetAtoms(d, window_, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG"});
    x11::SetAtoms(d, window_, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
    x11::SetCardinal(d, window_, "_NET_WM_PID", getpid());
    // With WM_DELETE_WINDOW registered, the close button arrives as a ClientMessage that Run
    // treats as dismissal.
    delete_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, window_, &delete_, 1);
    // Created on the window and used by Draw on a pixmap of the screen's default depth.
    gc_ = XCreateGC(d, window_, 0, nullptr);
    XSetFont(d, gc_, font->fid);
    // Built before mapping, so the first Expose can already draw it.
    MakeIcon();
    // Created before mapping, so the FrontKeeper also sees the MapNotify and every later event
    // through Run.
    front_.emplace(d, window_, parent);
    XMapRaised(d, window_);
  }

  // Frees what the constructor created; ShowXlibBox frees the font and closes the display after
  // this runs.
  ~Dialog() {
    if (icon_ != nullptr) XDestroyImage(icon_);
    XFreeGC(d_, gc_);
    XDestroyWindow(d_, window_);
    XFlush(d_);
  }

  // Handles events until the box is dismissed; returns the time of the event that did it.
  std::optional<std::uint32_t> Run() {
    // A click counts only when both the press of button 1 and its release fall on the button.
    bool pressed = false;
    for (;;) {
      XEvent e;
      XNextEvent(d_, &e);
      // Every event reaches the FrontKeeper before the box handles it.
      front_->OnEvent(e);
      switch (e.type) {
        case MapNotify:
          if (!startup_id_.empty()) EndStartup(d_, window_, startup_id_);
          break;
        case Expose:
          // count 0 marks the last Expose of a series, so the whole box is redrawn once per
          // series.
          if (e.xexpose.count == 0) Draw();
          break;
        case KeyPress: {
          // Index 0 takes the keysym without modifiers.
          const KeySym key = XLookupKeysym(&e.xkey, 0);
          if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space) {
            return static_cast<std::uint32_t>(e.xkey.time);
          }
          break;
        }
        case ButtonPress:
          // Coordinates are divided by k_ to match the unscaled layout: at k 2, x 300 becomes 150.
          pressed = e.xbutton.button == Button1 && OnButton(e.xbutton.x / k_, e.xbutton.y / k_);
          break;
        case ButtonRelease:
          if (pressed && OnButton(e.xbutton.x / k_, e.xbutton.y / k_)) {
            return static_cast<std::uint32_t>(e.xbutton.time);
          }
          // Releasing outside the button cancels the click.
          pressed = false;
          break;
        case ClientMessage:
          if (static_cast<Atom>(e.xclient.data.l[0]) == delete_) {
            // The second long of a WM_DELETE_WINDOW message carries the window manager's
            // timestamp.
            return static_cast<std::uint32_t>(e.xclient.data.l[1]);
          }
          break;
        default:
          break;
      }
    }
  }

 private:
  bool OnButton(int x, int y) const {
    return x >= button_x_ && x < button_x_ + kButtonW && y >= button_y_ && y < button_y_ + kButtonH;
  }

  // The art over the box's grey, where the screen takes 24-bit pixels as they are.
  void MakeIcon() {
    Visual* visual = DefaultVisual(d_, DefaultScreen(d_));
    // Only for 48×48 RGBA art on a TrueColor default visual of depth 24 or more, with red, green
    // and blue masks 0xFF0000, 0xFF00 and 0xFF, so the packed value can be used as a pixel
    // directly. Otherwise icon_ stays null and Draw leaves the icon out.
    if (icon_rgba_.size() != std::size_t{kIconSide} * kIconSide * 4 ||
        visual->c_class != TrueColor || DefaultDepth(d_, DefaultScreen(d_)) < 24 ||
        visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
      return;
    }
    // XDestroyImage frees these pixels along with the image later; if XCreateImage fails they are
    // freed here.
    char* pixels = static_cast<char*>(std::malloc(std::size_t{kIconSide} * kIconSide * 4));
    icon_ = XCreateImage(d_, visual, static_cast<unsigned>(DefaultDepth(d_, DefaultScreen(d_))),
                         ZPixmap, 0, pixels, kIconSide, kIconSide, 32, 0);
    if (icon_ == nullptr) {
      std::free(pixels);
      return;
    }
    for (int y = 0; y < kIconSide; ++y) {
      for (int x = 0; x < kIconSide; ++x) {
        const std::uint8_t* p = &icon_rgba_[(static_cast<std::size_t>(y) * kIconSide + x) * 4];
        auto over = [&](int channel, int grey) {
          // Blends each channel over the 0xED grey by alpha: alpha 255 keeps the art's colour,
          // alpha 0 gives 0xED, and 255 at alpha 128 gives (255 * 128 + 237 * 127) / 255 = 246.
          return (p[channel] * p[3] + grey * (255 - p[3])) / 255;
        };
        const unsigned long pixel = static_cast<unsigned long>(over(0, 0xED)) << 16 |
                                    static_cast<unsigned long>(over(1, 0xED)) << 8 |
                                    static_cast<unsigned long>(over(2, 0xED));
        XPutPixel(icon_, x, y, pixel);
      }
    }
  }

  // Drawn at 1, then shown with each pixel k × k: the server's core fonts stop at 20 px.
  void Draw() {
    const auto w = static_cast<unsigned>(width_), h = static_cast<unsigned>(height_);
    // The frame is drawn whole into a pixmap of the unscaled size and then copied, so the window
    // never shows a half-drawn frame.
    const Pixmap picture = XCreatePixmap(
        d_, window_, w, h, static_cast<unsigned>(DefaultDepth(d_, DefaultScreen(d_))));
    XSetForeground(d_, gc_, background_);
    XFillRectangle(d_, picture, gc_, 0, 0, w, h);
    if (icon_ != nullptr) {
      XPutImage(d_, picture, gc_, icon_, 0, 0, kMargin, kMargin, kIconSide, kIconSide);
    }
    XSetForeground(d_, gc_, ink_);
    const int text_x = 2 * kMargin + kIconSide;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      // text_y_ is the top of the line; adding the ascent gives the baseline that XDrawString
      // expects.
      XDrawString(d_, picture, gc_, text_x, text_y_ + static_cast<int>(i) * line_h_ + font_->ascent,
                  lines_[i].c_str(), static_cast<int>(lines_[i].size()));
    }
    XSetForeground(d_, gc_, button_);
    XFillRectangle(d_, picture, gc_, button_x_, button_y_, kButtonW, kButtonH);
    XSetForeground(d_, gc_, edge_);
    // Width and height minus one keep the outline inside the filled area.
    XDrawRectangle(d_, picture, gc_, button_x_, button_y_, kButtonW - 1, kButtonH - 1);
    XSetForeground(d_, gc_, ink_);
    const int label_w = XTextWidth(font_, "OK", 2);
    // Centres the label horizontally by its width, and vertically by setting the baseline halfway,
    // corrected by ascent minus descent.
    XDrawString(d_, picture, gc_, button_x_ + (kButtonW - label_w) / 2,
                button_y_ + (kButtonH + font_->ascent - font_->descent) / 2, "OK", 2);
    if (k_ == 1) {
      XCopyArea(d_, picture, window_, gc_, 0, 0, w, h, 0, 0);
    } else if (XImage* small = XGetImage(d_, picture, 0, 0, w, h, AllPlanes, ZPixmap)) {
      ShowEnlarged(*small);
      XDestroyImage(small);
    }
    XFreePixmap(d_, picture);
    XFlush(d_);
  }

  void ShowEnlarged(XImage& small) {
    XImage* large = XCreateImage(
        d_, DefaultVisual(d_, DefaultScreen(d_)), static_cast<unsigned>(small.depth), ZPixmap, 0,
        nullptr, static_cast<unsigned>(width_ * k_), static_cast<unsigned>(height_ * k_), 32, 0);
    if (large == nullptr) return;
    // The image is created without data, so Xlib works out bytes_per_line for the scaled width and
    // the pixels are allocated to match.
    large->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(large->bytes_per_line) *
                                                 static_cast<std::size_t>(height_ * k_)));
    if (large->data != nullptr) {
      for (int y = 0; y < height_ * k_; ++y) {
        for (int x = 0; x < width_ * k_; ++x) {
          // Nearest neighbour: each large pixel takes the small pixel at x / k_, y / k_, so at k 2
          // the four pixels with x and y in 0..1 all take small pixel (0, 0).
          XPutPixel(large, x, y, XGetPixel(&small, x / k_, y / k_));
        }
      }
      XPutImage(d_, window_, gc_, large, 0, 0, 0, 0, static_cast<unsigned>(width_ * k_),
                static_cast<unsigned>(height_ * k_));
    }
    XDestroyImage(large);  // frees the pixels too
  }

  Display* d_;
  XFontStruct* font_;
  std::vector<std::string> lines_;
  // A view of the caller's art, read by MakeIcon during construction.
  std::span<const std::uint8_t> icon_rgba_;
  std::string startup_id_;  // the launcher's, for the first box only
  int k_;                   // the game's scale
  unsigned long background_ = 0, ink_ = 0, button_ = 0, edge_ = 0;
  int line_h_ = 0, width_ = 0, height_ = 0, text_y_ = 0, button_x_ = 0, button_y_ = 0;
  ::Window window_ = 0;
  GC gc_ = nullptr;
  Atom delete_ = 0;
  XImage* icon_ = nullptr;
  // Optional so it can be built in the constructor once window_ exists.
  std::optional<x11::FrontKeeper> front_;
};

}  // namespace

std::optional<std::uint32_t> ShowXlibBox(const BoxRequest& request, const DialogArt& art) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  XSetErrorHandler(IgnoreErrors);  // a request the window manager raced is no reason to stop
  XFontStruct* font = nullptr;
  // Tries a 13-pixel fixed font, then the "fixed" alias, then any font at all; the first that
  // loads is used.
  for (const char* name : {"-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso8859-1", "fixed", "*"}) {
    if ((font = XLoadQueryFont(d, name)) != nullptr) break;
  }
  if (font == nullptr) {
    XCloseDisplay(d);
    return std::nullopt;
  }
  std::optional<std::uint32_t> time;
  {
    // Scoped so the Dialog's destructor frees its window and GC before the font and display are
    // released below.
    Dialog box(d, font, request,
               request.icon == MessageIcon::kCritical ? art.critical_rgba : art.information_rgba);
    time = box.Run();
  }
  XFreeFont(d, font);
  XCloseDisplay(d);
  return time;
}

}  // namespace platform
