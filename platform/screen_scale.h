#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// The game's scale k: each game pixel is k × k pixels of the screen, k whole so that every one
// of them is the same sharp square. It is the window scale the desktop asks of the game's
// output (1.5 at 150 %), rounded half up; GDK_SCALE, the player's own setting for the
// desktop's programs, overrides it.
int GameScale(double desktop_scale);

// The window scale an X desktop asks of its clients: its settings manager's
// Gdk/WindowScalingFactor (`xsettings`: the _XSETTINGS_SETTINGS property's bytes) where it
// sets one (a desktop that scales X clients itself sets 1), else Xft.dpi / 96 (`resources`:
// the RESOURCE_MANAGER property's text), else 1.
struct DesktopScale {
  double scale = 1;
  // Said by Xft.dpi alone: toolkits read it as a text scale only.
  bool text_only = false;
  bool operator==(const DesktopScale&) const = default;
};
DesktopScale X11DesktopScale(std::span<const std::uint8_t> xsettings, std::string_view resources);

}  // namespace platform
