// Playing the real binary: the board, the zorvel following the pointer, blocks vanishing.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tests/e2e/game_screen.h"

namespace e2e {
namespace {

// The same game on a 1024 × 768 screen, and on one twice as large at 200 %, as X desktops
// say it (Xft.dpi): there every pixel of the game is a square of 2 × 2.
class PlayTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.Ok());
    if (k_ > 1) {
      ASSERT_TRUE(x_.SetXftDpi(96 * k_));
    }
    ASSERT_TRUE(StartPlaying(
        x_, started_,
        {.pointer_at = Point{76 * k_, 124 * k_},  // where the zorvel starts: it waits there
         .board_shown = [&] { return samples_.Shown(Shoot(), 22 * kColumns + 30); },
         .box_within = Ms(10000),
         .board_within = Ms(5000),
         .board_every = Ms(10)}));
  }
  void TearDown() override {
    x_.PressKey(XK_Escape);
    EXPECT_EQ(game_.WaitExit(Ms(1000)), 0);
  }
  // The game's pixels; a screen where one is not a whole square shows no block.
  Screenshot Shoot() {
    Screenshot game = x_.Shoot().GamePixels(k_);
    if (game.width == 0) {
      game.width = 1024;
      game.height = 768;
      game.pixels.assign(1024 * 768, 0);
    }
    return game;
  }

  const int k_ = GetParam();
  XSession x_{1024 * k_, 768 * k_};
  Game started_;
  Process& game_ = started_.process;
  BlockSamples samples_;
};

TEST_P(PlayTest, TheBoardCoversTheScreenWithOneTileRepeated) {
  const Screenshot s = x_.Shoot().GamePixels(k_);
  ASSERT_EQ(s.width, 1024) << "a pixel of the game is not a square of " << k_ << " x " << k_;
  int checked = 0;
  for (int y = 48; y < 768; y += 3) {
    for (int x = 0; x < 1024; x += 3) {
      if (x >= 40 && x < 110 && y >= 90 && y < 160) continue;  // the zorvel
      ASSERT_EQ(s.At(x, y), s.At(x % kBlockPx, kBlockPx + y % kBlockPx)) << x << "," << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, 70000);
  EXPECT_NE(s.At(1023, 400), 0u) << "the one-pixel sliver of the last column";
}

TEST_P(PlayTest, TheZorvelFollowsThePointerAndEatsBlocksAlongItsWay) {
  EXPECT_LT(ChaseDistance(x_, {800, 600}, Ms(6000), k_), 40)
      << "the zorvel never came near the pointer";

  const Screenshot s = Shoot();
  int eaten = 0;
  for (int block = 0; block < kBlocks; ++block) {
    if (samples_.Shown(s, block)) continue;
    ++eaten;
    // Its way ran from (76, 124) to around (800, 600): nothing far off it is eaten.
    const Point at = samples_.Of(block);
    EXPECT_TRUE(at.x < 950 && at.y > 60 && at.y < 720) << "far from the path: block " << block;
  }
  EXPECT_GT(eaten, 15);
  EXPECT_TRUE(ReadDigits(s)) << "the count, against the right edge";
}

INSTANTIATE_TEST_SUITE_P(Scales, PlayTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace e2e
