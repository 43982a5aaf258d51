// The retained scene: what it draws, in which order, and how little it pushes.
#include "platform/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "assets/sprite_set.h"
#include "platform/gif_decoder.h"

namespace platform {
namespace {

// Opaque black: every pixel that no sprite covers gets this from Compose, as the first test
// checks.
constexpr std::uint32_t kBlack = 0xFF000000u;
// Positions and sizes are in twips, so tests multiply pixel counts by this; the size test's 36
// pixels becoming 540 twips puts it at 15.
constexpr double kPx = kTwipsPerPixel;

// The vector holds exactly w * h copies of the pixel, which Picture requires; a mismatch throws,
// as the refusal test shows.
PictureRef Solid(int w, int h, std::uint32_t pixel) {
  return std::make_shared<const Picture>(w, h, std::vector<std::uint32_t>(w * h, pixel));
}

class SceneTest : public ::testing::Test {
 protected:
  // Fills with a value no sprite or background uses, so any pixel Compose fails to write breaks a
  // comparison. The canvas is rebuilt here because assign may move the buffer it points into.
  void SetSize(int w, int h) {
    pixels_.assign(static_cast<std::size_t>(w) * h, 0xDEADBEEF);
    canvas_ = {pixels_.data(), w, h, w};
  }
  std::vector<PixelRect> Compose() { return scene_.Compose(canvas_); }
  // Reads through Canvas::Row, the same row addressing Compose writes through.
  std::uint32_t At(int x, int y) const { return canvas_.Row(y)[x]; }
  // Overlapping rectangles are counted twice, so an exact total only matches when the pushed
  // rectangles do not double up.
  long Area(const std::vector<PixelRect>& rects) const {
    long area = 0;
    for (const PixelRect& r : rects) area += r.Area();
    return area;
  }
  // Pixel coordinates are turned into twips. Without stretch, the image takes its size from the
  // picture set here.
  Image& PlacedImage(PictureRef picture, int x, int y) {
    Image& image = scene_.AddImage();
    image.SetPicture(std::move(picture));
    image.Move(x * kPx, y * kPx);
    return image;
  }

  Scene scene_;
  std::vector<std::uint32_t> pixels_;
  Canvas canvas_;
  void SetUp() override { SetSize(200, 100); }
};

// Nothing has been drawn yet, so the first frame pushes the whole 200 by 100 window as one
// rectangle.
TEST_F(SceneTest, FirstComposePaintsTheWholeWindowBlack) {
  EXPECT_EQ(Compose(), (std::vector<PixelRect>{{0, 0, 200, 100}}));
  EXPECT_EQ(At(0, 0), kBlack);
  EXPECT_EQ(At(199, 99), kBlack);
}

// The box spans pixels 0 to 20 and the image 10 to 40. Pixel 15 lies in both, and the box still
// wins even though the image was created later and brought to front. Pixel 25 lies only in the
// image.
TEST_F(SceneTest, BoxesStayAboveImagesWhateverTheOrderOfCreation) {
  Box& box = scene_.AddBox();
  box.Resize(20 * kPx, 20 * kPx);
  box.SetFillColor({0, 192, 0});
  Image& image = PlacedImage(Solid(30, 30, 0xFFFF0000u), 10, 10);
  image.ZOrderToFront();
  Compose();
  EXPECT_EQ(At(15, 15), 0xFF00C000u) << "box over image";
  EXPECT_EQ(At(25, 25), 0xFFFF0000u) << "image outside the box";
}

// The images span 0 to 10 and 5 to 15, so pixel 7 is drawn by both; whichever is frontmost decides
// its colour.
TEST_F(SceneTest, LaterImagesAndImagesBroughtToFrontDrawOnTop) {
  Image& first = PlacedImage(Solid(10, 10, 0xFF0000FFu), 0, 0);
  PlacedImage(Solid(10, 10, 0xFF00FF00u), 5, 0);
  Compose();
  EXPECT_EQ(At(7, 5), 0xFF00FF00u);
  first.ZOrderToFront();
  Compose();
  EXPECT_EQ(At(7, 5), 0xFF0000FFu);
}

TEST_F(SceneTest, TransparentPixelsOfAGlyphShowWhatLiesBeneath) {
  const PictureRef glyph = DecodeGif(glomper::assets::DigitGlyphGif(8));
  ASSERT_TRUE(glyph && glyph->HasTransparency());
  PlacedImage(Solid(36, 48, 0xFF402060u), 0, 0);
  PlacedImage(glyph, 0, 0);
  Compose();
  int see_through = 0, covered = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 36; ++x) {
      if (Picture::Opaque(glyph->At(x, y))) {
        EXPECT_EQ(At(x, y), glyph->At(x, y));
        ++covered;
      } else {
        EXPECT_EQ(At(x, y), 0xFF402060u);
        ++see_through;
      }
    }
  }
  // Both counts must be positive, so the test cannot pass on a glyph that is all opaque or all
  // clear.
  EXPECT_GT(see_through, 0);
  EXPECT_GT(covered, 0);
}

TEST_F(SceneTest, StretchingScalesTheTileToFillItsWholeBlock) {
  const PictureRef tile = DecodeGif(glomper::assets::BlockTileGif());
  ASSERT_TRUE(tile);
  ASSERT_EQ(tile->Width(), 16);
  Image& block = scene_.AddImage();
  // Stretch is set before Resize and SetPicture, so the picture does not replace the 33-pixel
  // size.
  block.SetStretch(true);
  block.Resize(33 * kPx, 33 * kPx);
  block.SetPicture(tile);
  EXPECT_EQ(block.Width(), 33 * kPx) << "a stretched image keeps its own size";
  Compose();
  for (int y = 0; y < 33; ++y) {
    for (int x = 0; x < 33; ++x) {
      // Nearest-neighbour sampling by integer division: x = 32 reads 512 / 33 = 15, the tile's
      // last column, and x = 2 reads 32 / 33 = 0.
      ASSERT_EQ(At(x, y), tile->At(x * 16 / 33, y * 16 / 33)) << x << "," << y;
    }
  }
  // Column and row 33 lie just outside the block.
  EXPECT_EQ(At(33, 0), kBlack);
  EXPECT_EQ(At(0, 33), kBlack);
}

TEST_F(SceneTest, APictureWhosePixelsDoNotMatchItsSizeIsRefusedInEveryBuild) {
  EXPECT_THROW(Picture(2, 2, std::vector<std::uint32_t>(3)), std::invalid_argument);
  // Here the product (-1) * (-4) = 4 matches the pixel count, but negative sizes are still
  // rejected.
  EXPECT_THROW(Picture(-1, -4, std::vector<std::uint32_t>(4)), std::invalid_argument);
  EXPECT_EQ(Picture(2, 3, std::vector<std::uint32_t>(6)).Height(), 3);
}

TEST_F(SceneTest, WithoutStretchingAnImageTakesItsPicturesSize) {
  Image& cell = scene_.AddImage();
  // Without stretch this size is discarded: the 36 by 48 picture gives 36 * 15 = 540 and 48 * 15 =
  // 720 twips.
  cell.Resize(735, 855);
  cell.SetPicture(Solid(36, 48, 0xFF00FF00u));
  EXPECT_EQ(cell.Width(), 540);
  EXPECT_EQ(cell.Height(), 720);
}

TEST_F(SceneTest, ImagesInsideABoxMoveWithItAndAreClippedToIt) {
  Box& box = scene_.AddBox();
  box.Move(10 * kPx, 10 * kPx);
  box.Resize(20 * kPx, 20 * kPx);
  // Child coordinates are relative to the box. A child at 0,0 draws from pixel 10, and its
  // 30-pixel picture is cut at the box's edge, pixel 30.
  Image& inner = scene_.AddImage(&box);
  inner.SetPicture(Solid(30, 30, 0xFFFFFF00u));
  Compose();
  EXPECT_EQ(At(10, 10), 0xFFFFFF00u);
  EXPECT_EQ(At(29, 29), 0xFFFFFF00u);
  EXPECT_EQ(At(30, 30), kBlack) << "clipped to the box";
  box.Move(50 * kPx, 10 * kPx);
  Compose();
  EXPECT_EQ(At(10, 10), kBlack);
  EXPECT_EQ(At(50, 10), 0xFFFFFF00u);
  box.SetVisible(false);
  Compose();
  EXPECT_EQ(At(50, 10), kBlack) << "hidden with its box";
}

TEST_F(SceneTest, PushesOnlyTheOldAndNewPlaceOfAMovedSprite) {
  Box& box = scene_.AddBox();
  box.Resize(40 * kPx, 40 * kPx);
  box.SetFillColor({255, 255, 255});
  PlacedImage(Solid(200, 100, 0xFF101010u), 0, 0);
  Compose();
  box.Move(3 * kPx, 0);
  const auto rects = Compose();
  // The old place, columns 0 to 40, and the new one, 3 to 43, join into one 43 by 40 area that
  // covers both.
  EXPECT_EQ(Area(rects), 43 * 40);
  EXPECT_EQ(At(1, 1), 0xFF101010u) << "the uncovered strip is repainted from the image below";
  EXPECT_EQ(At(42, 1), 0xFFFFFFFFu);

  // The old place (3 to 43, 0 to 40) and the new one (150 to 190, 50 to 90) do not touch, so each
  // 40 by 40 area is pushed on its own.
  box.Move(150 * kPx, 50 * kPx);
  EXPECT_EQ(Area(Compose()), 2 * 40 * 40) << "two separate rectangles";
}

TEST_F(SceneTest, AChangeThatShowsNothingNewPushesNothing) {
  Box& box = scene_.AddBox();
  box.Resize(40 * kPx, 40 * kPx);
  Image& hidden = PlacedImage(Solid(5, 5, 0xFFFFFFFFu), 100, 50);
  hidden.SetVisible(false);
  Compose();
  EXPECT_TRUE(Compose().empty()) << "nothing changed";
  // The box is already at 0,0, and the message treats fill {0, 0, 0} as its current colour, so
  // neither call changes anything visible.
  box.Move(0, 0);
  box.SetFillColor({0, 0, 0});
  hidden.Move(120 * kPx, 60 * kPx);
  EXPECT_TRUE(Compose().empty()) << "same values, or a hidden sprite moving";
}

TEST_F(SceneTest, OneTwipMoreOrLessCountsOnlyWhenItCrossesAPixel) {
  SetSize(600, 20);
  Box& bar = scene_.AddBox();
  // 7815 twips is exactly 521 pixels, so pixel 520 is covered.
  bar.Resize(7815, 255);
  bar.SetFillColor({0, 192, 0});
  Compose();
  EXPECT_EQ(At(520, 0), 0xFF00C000u);
  // 7814 / 15 is about 520.93, which still rounds to a right edge of 521, so no pixel changes.
  bar.SetWidth(7814);
  EXPECT_EQ(bar.Width(), 7814) << "a one-twip change is kept";
  EXPECT_TRUE(Compose().empty()) << "no pixel edge moved, nothing to push";
  EXPECT_EQ(At(520, 0), 0xFF00C000u) << "520.9 pixels still cover pixel 520";
  // 7807 / 15 is about 520.47, which rounds to an edge of 520, so pixel 520 is uncovered.
  bar.SetWidth(7807);
  Compose();
  EXPECT_EQ(At(520, 0), kBlack) << "520.5 pixels round to 520";
}

TEST_F(SceneTest, ASizeChangeRepaintsEverythingOnce) {
  PlacedImage(Solid(10, 10, 0xFFFFFFFFu), 0, 0);
  Compose();
  SetSize(300, 150);
  // The new canvas size alone forces a full repaint, and the following Compose pushes nothing.
  EXPECT_EQ(Compose(), (std::vector<PixelRect>{{0, 0, 300, 150}}));
  EXPECT_EQ(At(5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(At(299, 149), kBlack);
  EXPECT_TRUE(Compose().empty());
}

TEST_F(SceneTest, GroupMembersAreHiddenCopiesOfMemberZeroInFront) {
  ImageGroup group(scene_);
  Image& prototype = group.AddMember(0);
  prototype.SetStretch(true);
  prototype.Resize(495, 495);
  prototype.Move(30, 45);
  prototype.SetPicture(Solid(16, 16, 0xFF00FFFFu));
  // The copy takes member 0's position, size, stretch and picture, but starts hidden.
  Image& copy = group.Load(1);
  EXPECT_FALSE(copy.Visible());
  EXPECT_EQ(copy.Left(), 30);
  EXPECT_EQ(copy.Top(), 45);
  EXPECT_EQ(copy.Width(), 495);
  EXPECT_TRUE(copy.Stretch());
  EXPECT_EQ(copy.GetPicture(), prototype.GetPicture());
  EXPECT_TRUE(group.Exists(1));
  EXPECT_FALSE(group.Exists(2));
  EXPECT_FALSE(group.Exists(-1));
  // Loading an index that already exists throws instead of replacing the member.
  EXPECT_THROW(group.Load(1), std::logic_error);
}

TEST_F(SceneTest, ManyStaticSpritesAreNotRepaintedWhenOneSmallOneChanges) {
  SetSize(1024, 768);
  const PictureRef tile = Solid(33, 33, 0xFF402060u);
  std::vector<Image*> blocks;
  // The 33-pixel tiles form 32 columns (the last starting at 1023) and 24 rows, 768 images in all.
  for (int y = 0; y < 768; y += 33) {
    for (int x = 0; x < 1024; x += 33) blocks.push_back(&PlacedImage(tile, x, y));
  }
  Compose();
  // Index 40 is row 1, column 8, at pixels 264,33, wholly on screen, so exactly its 33 * 33 pixels
  // must be pushed.
  blocks[40]->SetVisible(false);
  const auto rects = Compose();
  EXPECT_EQ(Area(rects), 33 * 33);
  EXPECT_EQ(At(PixelEdge(blocks[40]->Left()) + 1, PixelEdge(blocks[40]->Top()) + 1), kBlack);
}

TEST_F(SceneTest, AChildsChangeQueuedAfterAChangeOfItsBoxIsPainted) {
  Box& box = scene_.AddBox();
  box.Resize(40 * kPx, 40 * kPx);
  Image& child = scene_.AddImage(&box);
  child.SetPicture(Solid(10, 10, 0xFFFF0000u));
  child.SetVisible(false);
  Compose();
  // The box's own change paints nothing, but the child's change queued after it in the same frame
  // must still reach the screen.
  box.Move(1, 0);  // one twip: no pixel edge moves
  child.SetVisible(true);
  Compose();
  EXPECT_EQ(At(5, 5), 0xFFFF0000u);
}

// Twin scenes take the same random edits; one composes only what changed, as the game does,
// at a screen scale of 1, 2 or 3 with a strip too narrow for a game pixel, the other repaints
// everything every frame at 1. Both must show the same pixels after each frame, each game
// pixel a square, and the first push all that changed on the screen.
TEST_F(SceneTest, RepaintingOnlyWhatChangedShowsWhatARepaintOfEverythingShows) {
  constexpr int kScenes = 1000, kFrames = 8, kWidth = 64, kHeight = 48;
  // Every third pixel is set to 0, giving the third picture see-through pixels among opaque ones.
  std::vector<std::uint32_t> see_through(12 * 9, 0xFF30A0F0u);
  for (std::size_t i = 0; i < see_through.size(); i += 3) see_through[i] = 0;
  const PictureRef pictures[] = {Solid(7, 5, 0xFFFF0000u), Solid(20, 16, 0xFF00FF00u),
                                 std::make_shared<const Picture>(12, 9, see_through)};
  struct Twin {
    Scene scene;
    std::vector<Sprite*> sprites;  // boxes, their children, then loose images
    std::vector<Box*> boxes;       // by the same index, or null
    std::vector<Image*> images;
    // Keeps the three vectors parallel, so one index names the same sprite in both twins.
    void Add(Box* box, Image* image) {
      sprites.push_back(box ? static_cast<Sprite*>(box) : image);
      boxes.push_back(box);
      images.push_back(image);
    }
    int scale = 1, width = kWidth, height = kHeight;
    std::vector<std::uint32_t> pixels;
    void SetScale(int k) {
      scale = k;
      // The extra k - 1 pixels leave a strip narrower than one game pixel: at k = 3 the width is
      // 64 * 3 + 2 = 194. At k = 1 there is no strip.
      width = kWidth * k + k - 1;
      height = kHeight * k + k - 1;
      pixels.assign(static_cast<std::size_t>(width) * height, 0xDEADBEEF);
    }
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::vector<PixelRect> Compose() {
      return scene.Compose({pixels.data(), width, height, width, scale});
    }
  };
  for (int seed = 0; seed < kScenes; ++seed) {
    // Each scene is seeded by its number, so a failure reported with its seed replays exactly.
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Twin twins[2];  // [0] composes incrementally, [1] repaints everything
    twins[0].SetScale(1 + seed % 3);
    twins[1].SetScale(1);
    for (Twin& twin : twins) {
      // Two 30 by 20 boxes at pixels 5,5 and 30,20, each holding two children at 0,0 and 4,3. With
      // the four loose images that makes ten sprites, matching pick(0, 9).
      for (int b = 0; b < 2; ++b) {
        Box& box = twin.scene.AddBox();
        box.Resize(30 * kPx, 20 * kPx);
        box.Move((5 + 25 * b) * kPx, (5 + 15 * b) * kPx);
        twin.Add(&box, nullptr);
        for (int c = 0; c < 2; ++c) {
          Image& child = twin.scene.AddImage(&box);
          child.SetPicture(pictures[c]);
          child.Move(c * 4 * kPx, c * 3 * kPx);
          twin.Add(nullptr, &child);
        }
      }
      for (int k = 0; k < 4; ++k) {
        Image& image = twin.scene.AddImage();
        image.SetPicture(pictures[k % 3]);
        image.Move(k * 14 * kPx, k * 9 * kPx);
        twin.Add(nullptr, &image);
      }
    }
    for (int frame = 0; frame < kFrames; ++frame) {
      // All random values are drawn before the loop over the twins, so both twins receive
      // identical edits.
      for (int edits = pick(1, 5); edits > 0; --edits) {
        const auto which = static_cast<std::size_t>(pick(0, 9));
        const int what = pick(0, 6);
        // Sub-pixel steps as well as jumps, some of them past the edges.
        const int dx = pick(0, 1) ? pick(-20, 20) : pick(-40, 80) * 15;
        const int dy = pick(0, 1) ? pick(-20, 20) : pick(-30, 60) * 15;
        const int value = pick(0, 255);
        for (Twin& twin : twins) {
          Sprite& sprite = *twin.sprites[which];
          Image* image = twin.images[which];
          Box* box = twin.boxes[which];
          switch (what) {
            case 0:
              sprite.Move(sprite.Left() + dx, sprite.Top() + dy);
              break;
            case 1:
              sprite.Move(dx, dy);
              break;
            case 2:
              sprite.Resize(std::abs(dx), std::abs(dy));
              break;
            case 3:
              sprite.SetVisible(!sprite.Visible());
              break;
            case 4:
              if (box) box->SetFillColor({static_cast<std::uint8_t>(value), 40, 90});
              if (image) image->SetPicture(pictures[value % 3]);
              break;
            case 5:
              if (image) image->SetStretch(!image->Stretch());
              break;
            // Only value 6 reaches here.
            default:
              if (image) image->ZOrderToFront();
          }
        }
      }
      // The snapshot lets the check below tell which pixels this frame changed.
      const std::vector<std::uint32_t> before = twins[0].pixels;
      const std::vector<PixelRect> pushed = twins[0].Compose();
      // InvalidateAll makes the reference repaint everything, independent of change tracking.
      twins[1].scene.InvalidateAll();
      twins[1].Compose();
      const Twin& shown = twins[0];
      const int k = shown.scale;
      for (int y = 0; y < shown.height; ++y) {
        for (int x = 0; x < shown.width; ++x) {
          // At k = 2, x = 127 maps to game pixel 63, while x = 128 lies in the strip, which must
          // stay black.
          const bool whole = x < kWidth * k && y < kHeight * k;
          ASSERT_EQ(shown.At(x, y), whole ? twins[1].At(x / k, y / k) : kBlack)
              << "seed " << seed << ", frame " << frame << ", pixel (" << x << ", " << y << ")";
          // Unchanged pixels need no push. Every changed pixel must fall inside some pushed
          // rectangle.
          if (shown.At(x, y) == before[static_cast<std::size_t>(y) * shown.width + x]) continue;
          const PixelRect at = {x, y, x + 1, y + 1};
          const auto covers = [&](const PixelRect& r) { return r.Overlaps(at); };
          ASSERT_TRUE(std::any_of(pushed.begin(), pushed.end(), covers))
              << "seed " << seed << ", frame " << frame << ": (" << x << ", " << y
              << ") changed but was not pushed";
        }
      }
    }
  }
}

}  // namespace
}  // namespace platform
