// The game's scale from what an X desktop says: XSETTINGS, Xft.dpi, and the player's GDK_SCALE.
#include "platform/screen_scale.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {
namespace {

// An _XSETTINGS_SETTINGS property as GNOME's settings manager writes it, little-endian or
// (`big`) not: a string, then Gdk/WindowScalingFactor; `cut` bytes short.
std::vector<std::uint8_t> XSettings(std::uint8_t scale, bool big = false, std::size_t cut = 0) {
  // The byte order, a serial and two settings; a string called "Name" holding "x"; an integer
  // whose name is 23 bytes long.
  std::string bytes = {static_cast<char>(big), 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2};
  bytes += {1, 0, 0, 4, 'N', 'a', 'm', 'e', 0, 0, 0, 1};
  bytes += {0, 0, 0, 1, 'x', 0, 0, 0};
  bytes += {0, 0, 0, 0x17};
  bytes += "Gdk/WindowScalingFactor";
  bytes += {0, 0, 0, 0, 1, 0, 0, 0, static_cast<char>(scale)};
  std::vector<std::uint8_t> b(bytes.begin(), bytes.end());
  if (!big) {  // each number's bytes the other way round
    for (const std::size_t at : std::vector<std::size_t>{4, 8, 14, 20, 24, 34, 60, 64}) {
      std::reverse(b.begin() + static_cast<long>(at),
                   b.begin() + static_cast<long>(at) + (at == 14 || at == 34 ? 2 : 4));
    }
  }
  b.resize(b.size() - cut);
  return b;
}

struct Case {
  std::vector<std::uint8_t> xsettings;
  std::string resources;
  const char* gdk_scale;  // the player's, or null
  int k;
  bool text_only;
};

class ScreenScaleTest : public ::testing::TestWithParam<Case> {};

TEST_P(ScreenScaleTest, TheDesktopsWindowScaleRoundedHalfUpUnlessThePlayerSetsOne) {
  const Case& c = GetParam();
  if (c.gdk_scale != nullptr) setenv("GDK_SCALE", c.gdk_scale, 1);
  const DesktopScale desktop = X11DesktopScale(c.xsettings, c.resources);
  EXPECT_EQ(GameScale(desktop.scale), c.k);
  EXPECT_EQ(desktop.text_only, c.text_only);
  unsetenv("GDK_SCALE");
}

const std::string kDpi192 = "Xft.antialias:\t1\nXft.dpi:\t192\n";
INSTANTIATE_TEST_SUITE_P(
    Desktops, ScreenScaleTest,
    ::testing::Values(Case{{}, "", nullptr, 1, false}, Case{{}, kDpi192, nullptr, 2, true},
                      Case{{}, "Xft.dpi:\t144", nullptr, 2, true},  // 150 % rounds up
                      Case{{}, "Xft.dpi:\t120\n", nullptr, 1, true},
                      Case{{}, "Xft.dpi:\tlarge\n", nullptr, 1, false},
                      // A window scale beats the text scale; GNOME scaling X clients says 1.
                      Case{XSettings(2), "", nullptr, 2, false},
                      Case{XSettings(3, true), kDpi192, nullptr, 3, false},
                      Case{XSettings(1), kDpi192, nullptr, 1, false},
                      Case{XSettings(2, false, 1), kDpi192, nullptr, 2, true},
                      // The player's own setting wins; nonsense is not one.
                      Case{XSettings(2), kDpi192, "3", 3, false}, Case{{}, "", "0", 1, false},
                      Case{{}, kDpi192, "two", 2, true}, Case{{}, "", "400", 16, false}));

}  // namespace
}  // namespace platform
