// gtest first: Xlib defines None as a macro.
#include <gtest/gtest.h>
// clang-format off
#include "tests/e2e/wayland_session.h"
// clang-format on

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

namespace e2e {

// Starts mutter headless in its own D-Bus session, inside a fresh runtime directory, and opens a
// remote-desktop session on that bus to send keys. Each step that fails returns early and leaves
// dir_, display_ or bus_ empty or null.
WaylandSession::WaylandSession(int width, int height) {
  // mkdtemp fills in the XXXXXX in place, so the template has to be a writable array.
  char dir[] = "/tmp/glomper-wayland.XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  dir_ = dir;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // The command mutter runs once it is ready tells where it listens and its session's bus.
  compositor_ = Process(
      {"dbus-run-session", "--", "mutter", "--headless", "--wayland", "--no-x11",
       "--virtual-monitor", size, "--", "sh", "-c",
       "cd \"$XDG_RUNTIME_DIR\" && echo \"$DBUS_SESSION_BUS_ADDRESS\" > bus && "
       "echo \"$WAYLAND_DISPLAY\" > display.new && mv display.new display && exec sleep 100000"},
      {"XDG_RUNTIME_DIR=" + dir_, "NO_AT_BRIDGE=1"}, {"DISPLAY", "WAYLAND_DISPLAY"},
      dir_ + "/compositor.log");
  // The shell writes display.new and then renames it, so the file appears only once it holds the
  // whole name; it writes bus before that, so once display exists, bus does too.
  WaitFor([&] { return !(display_ = ReadTextFile(dir_ + "/display")).empty(); }, Ms(20000));
  std::string bus = ReadTextFile(dir_ + "/bus");
  if (display_.empty() || bus.empty()) return;
  // Removes the newline that echo adds, so "wayland-0\n" becomes "wayland-0"; a file of nothing
  // but newlines becomes empty, because npos + 1 wraps to 0.
  display_.erase(display_.find_last_not_of('\n') + 1);
  bus.erase(bus.find_last_not_of('\n') + 1);
  // The address names a message bus, so the connection authenticates as a client and registers on
  // the bus before any call.
  bus_ = g_dbus_connection_new_for_address_sync(
      bus.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus_ == nullptr) return;
  // A remote-desktop session lives as long as this connection; mutter offers it a moment
  // after it starts.
  const bool started = WaitFor(
      [&] {
        // Retried every 50 ms until mutter offers the service; the object path of the new session
        // is stored in remote_session_.
        return Call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                    "CreateSession", nullptr, &remote_session_);
      },
      Ms(20000), Ms(50));
  if (!started ||
      !Call(remote_session_, "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr)) {
    // Without a started session the connection is dropped, so bus_ is null on failure.
    g_object_unref(bus_);
    bus_ = nullptr;
    return;
  }
  // The virtual keyboard appears with its first key: a client started later has it from the
  // start, and the first key the test means is not lost.
  PressKey(0xFFE1);  // Shift_L
}

// The connection is released first, which ends the remote-desktop session. A negative pid sends
// the signal to the whole process group numbered by the compositor's pid: SIGTERM before the Stop,
// and SIGKILL after it for any member still left.
WaylandSession::~WaylandSession() {
  if (bus_ != nullptr) g_object_unref(bus_);
  // The session is a family: the bus, mutter and the command it runs.
  const int group = compositor_.Pid();
  if (group > 0) kill(-group, SIGTERM);
  compositor_.Stop();
  if (group > 0) kill(-group, SIGKILL);
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

// A synchronous call with a 10 s timeout. On failure it frees the error and returns null;
// otherwise the caller owns the reply and must unref it. A floating arguments value is consumed by
// the call.
GVariant* WaylandSession::Call(const char* service, const std::string& path, const char* interface,
                               const char* method, GVariant* arguments) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, service, path.c_str(), interface, method, arguments,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) g_error_free(error);
  return reply;
}

bool WaylandSession::Call(const std::string& path, const char* interface, const char* method,
                          GVariant* arguments, std::string* object_path) {
  GVariant* reply = Call("org.gnome.Mutter.RemoteDesktop", path, interface, method, arguments);
  if (reply == nullptr) return false;
  if (object_path != nullptr) {
    const gchar* text = nullptr;
    // "&o" borrows a pointer into the reply, so it is copied into *object_path before the unref
    // below.
    g_variant_get(reply, "(&o)", &text);
    *object_path = text;
  }
  g_variant_unref(reply);
  return true;
}

// Reads mutter's current display state and applies it again as one logical monitor at 0,0, with
// the first monitor in its current mode and the given scale. It returns false if the state cannot
// be read, no mode is marked current, or the apply call fails.
bool WaylandSession::SetScale(double scale) {
  constexpr const char* kService = "org.gnome.Mutter.DisplayConfig";
  constexpr const char* kPath = "/org/gnome/Mutter/DisplayConfig";
  GVariant* state = Call(kService, kPath, kService, "GetCurrentState", nullptr);
  if (state == nullptr) return false;
  // The one monitor, in its current mode.
  guint32 serial = 0;
  GVariant* monitors = nullptr;
  // Only the serial and the monitors are taken; "@*" skips the logical monitors and the
  // properties. The serial goes back with the new configuration.
  g_variant_get(state, "(u@a((ssss)a(siiddada{sv})a{sv})@*@*)", &serial, &monitors, nullptr,
                nullptr);
  GVariant* monitor = g_variant_get_child_value(monitors, 0);
  const gchar* connector = nullptr;
  g_variant_get_child(monitor, 0, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr);
  std::string mode;
  GVariant* modes = g_variant_get_child_value(monitor, 1);
  for (gsize i = 0; i < g_variant_n_children(modes); ++i) {
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    g_variant_get_child(modes, i, "(&siiddad@a{sv})", &id, nullptr, nullptr, nullptr, nullptr,
                        nullptr, &properties);
    gboolean current = FALSE;
    // The id borrows from modes, which is unreffed below, so it is copied into a std::string.
    if (g_variant_lookup(properties, "is-current", "b", &current) && current) mode = id;
    g_variant_unref(properties);
  }
  GVariant* applied = nullptr;
  if (!mode.empty()) {
    applied = Call(kService, kPath, kService, "ApplyMonitorsConfig",
                   g_variant_new_parsed("(%u, uint32 1, [(0, 0, %d, uint32 0, true, "
                                        "[(%s, %s, @a{sv} {})])], @a{sv} {})",
                                        serial, scale, connector, mode.c_str()));
  }
  g_variant_unref(modes);
  g_variant_unref(monitor);
  g_variant_unref(monitors);
  g_variant_unref(state);
  if (applied == nullptr) return false;
  g_variant_unref(applied);
  return true;
}

bool WaylandSession::PressKey(unsigned keysym) {
  bool sent = true;
  // Sends a press and then a release. Call comes before "&& sent", so the release is sent even if
  // the press failed; the result is true only if both succeeded.
  for (const gboolean down : {gboolean{TRUE}, gboolean{FALSE}}) {
    sent = Call(remote_session_, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
                g_variant_new("(ub)", keysym, down)) &&
           sent;
  }
  return sent;
}

Process WaylandSession::StartGame(Box box, const std::string& stderr_path) {
  std::vector<std::string> argv = {GameBinary()};
  // WAYLAND_DEBUG=client makes libwayland trace every message of the game on stderr, which goes to
  // stderr_path and is what ReadWaylandTrace parses.
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir_, "WAYLAND_DISPLAY=" + display_,
                                  "WAYLAND_DEBUG=client", "NO_AT_BRIDGE=1"};
  switch (box) {
    case Box::kGtk:
      break;
    case Box::kNoGtk:
      env.emplace_back("LD_PRELOAD=" GLOMPER_HIDE_GTK);
      break;
    case Box::kGtkStarved:
      // Starving GTK of memory would starve the game too where SDL loads a GL driver for its
      // Wayland window (2.26): GTK is kept from its compositor instead.
      env.emplace_back("LD_PRELOAD=" GLOMPER_GTK_UNREACHABLE);
      break;
  }
  return Process(argv, env, {"DISPLAY"}, stderr_path);
}

// Unlike the destructor, this kills the group at once and keeps dir_, so the runtime directory and
// its logs stay for reading.
void WaylandSession::KillCompositor() {
  if (bus_ != nullptr) g_object_unref(bus_);
  bus_ = nullptr;
  const int group = compositor_.Pid();
  if (group > 0) kill(-group, SIGKILL);
  compositor_.WaitExit(Ms(5000));
}

namespace {

// One message of a WAYLAND_DEBUG trace: "[time] {queue}  -> interface@id.message(args)";
// libwayland 1.22 and later write '#' for '@'.
struct Message {
  bool request = false;
  std::string interface, name;
  long id = 0;
  // Every run of digits in the argument text counts, including any inside an interface name.
  std::vector<long> numbers;  // every number and object id among the arguments, in order
};

std::optional<Message> Parse(const std::string& line) {
  static const std::regex kMessage(
      R"(^\[[^\]]*\]\s*(\{[^}]*\})?\s*(-> )?([A-Za-z_0-9]+)[@#](\d+)\.([A-Za-z_0-9]+)\((.*)\)\s*$)");
  std::smatch m;
  if (!std::regex_match(line, m, kMessage)) return std::nullopt;
  Message message;
  message.request = m[2].matched;
  message.interface = m[3];
  message.id = std::stol(m[4]);
  message.name = m[5];
  static const std::regex kNumber(R"((-?\d+))");
  const std::string args = m[6];
  for (auto it = std::sregex_iterator(args.begin(), args.end(), kNumber);
       it != std::sregex_iterator(); ++it) {
    message.numbers.push_back(std::stol((*it)[1]));
  }
  return message;
}

}  // namespace

WaylandTrace ReadWaylandTrace(const std::string& path) {
  WaylandTrace trace;
  std::vector<Message> messages;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (auto message = Parse(line)) {
      messages.push_back(std::move(*message));
    } else if (!line.starts_with("[")) {
      trace.said.push_back(line);
    }
  }
  // The window's surface is the one given the toplevel's role.
  long surface = -1, role = -1, toplevel = -1, viewport = -1;
  for (const Message& m : messages) {
    // The last get_xdg_surface wins: its first number is the new xdg_surface (the role object) and
    // its second the wl_surface.
    if (m.request && m.name == "get_xdg_surface" && m.numbers.size() >= 2) {
      role = m.numbers[0];
      surface = m.numbers[1];
    }
  }
  // With no such surface, found stays false and nothing else is filled in.
  if (surface < 0) return trace;
  trace.found = true;
  std::map<long, std::pair<int, int>> buffers;
  long attached = -1;  // a buffer waiting for the next commit
  std::optional<std::pair<int, int>> destination;
  int buffer_scale = 1;
  std::pair<int, int> proposed{0, 0}, acknowledged{0, 0};
  std::vector<platform::PixelRect> damage, damaged_before;
  bool committed = false, has_role = false;
  for (const Message& m : messages) {
    const auto& n = m.numbers;
    // The trace is replayed in order, following the toplevel, buffers, viewport and scale as they
    // are created and set, so each commit sees the state in force at that moment.
    if (m.request && m.name == "get_toplevel" && m.id == role && !n.empty()) toplevel = n[0];
    if (m.request && m.name == "get_xdg_surface" && n.size() >= 2 && n[1] == surface) {
      has_role = true;
    }
    // create_buffer's numbers are the new buffer, offset, width, height and so on: "wl_buffer@12,
    // 0, 1024, 768, 4096, 1" records buffer 12 as 1024 × 768.
    if (m.request && m.name == "create_buffer" && n.size() >= 4) buffers[n[0]] = {n[2], n[3]};
    if (m.request && m.name == "get_viewport" && n.size() >= 2 && n[1] == surface) {
      viewport = n[0];
      ++trace.viewports;
    }
    if (m.request && m.name == "get_fractional_scale" && n.size() >= 2 && n[1] == surface) {
      ++trace.scales;
    }
    if (m.request && m.name == "set_buffer_scale" && m.id == surface && !n.empty()) {
      buffer_scale = static_cast<int>(n[0]);
    }
    if (m.request && m.name == "set_destination" && m.id == viewport && n.size() >= 2) {
      destination = std::pair{static_cast<int>(n[0]), static_cast<int>(n[1])};
    }
    // committed turns true only at the surface's first commit, so this marks full screen asked for
    // before any commit.
    if (m.request && m.name == "set_fullscreen" && m.id == toplevel && !committed) {
      trace.full_screen_asked_first = true;
    }
    if (!m.request && m.name == "configure" && m.id == toplevel && n.size() >= 2) {
      proposed = std::pair{static_cast<int>(n[0]), static_cast<int>(n[1])};
      trace.configures.push_back(proposed);
    }
    // The latest proposed size counts as acknowledged; the serial of the ack is not compared.
    if (m.request && m.name == "ack_configure" && m.id == role) acknowledged = proposed;
    // Everything below concerns only requests on the window's own surface.
    if (m.id != surface || !m.request) continue;
    if (m.name == "frame" && !has_role) ++trace.early_frame_requests;
    // The game attaches its buffer first, then damages what it drew.
    if (m.name == "attach" && !n.empty()) {
      attached = n[0];
      // Damage sent before the attach is kept apart from damage sent after it; both go into the
      // frame at commit.
      damaged_before = std::move(damage);
      damage.clear();
    }
    if (m.name == "damage_buffer" && n.size() >= 4) {
      // From (x, y, width, height) to corners: (10, 20, 30, 40) becomes 10, 20, 40, 60.
      damage.push_back({static_cast<int>(n[0]), static_cast<int>(n[1]),
                        static_cast<int>(n[0] + n[2]), static_cast<int>(n[1] + n[3])});
    }
    if (m.name == "commit") {
      committed = true;
      if (attached >= 0) {
        // A buffer id never seen in create_buffer is inserted by the map and reads as 0 × 0.
        const auto [w, h] = buffers[attached];
        trace.frames.push_back({w, h, destination, buffer_scale, damage, damaged_before});
        trace.configured_before_frame.push_back(acknowledged);
      }
      // Reset after every commit, so a commit with no new attach records no frame.
      attached = -1;
      damage.clear();
      damaged_before.clear();
    }
  }
  return trace;
}

}  // namespace e2e
