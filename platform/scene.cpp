/*
 * Retained compositor: sprites record their changes and queue themselves once, and Compose either
 * repaints everything or walks the queue. A full repaint happens on the first call, on a change of
 * canvas size or scale, or after InvalidateAll. On the partial path, each queued sprite is placed
 * in game pixels, and its old and new footprints are merged into damage rectangles. Paint then
 * rebuilds each damaged rectangle from the background up. It draws top-level images found through
 * a grid of 64-pixel cells, sorted by z, then each box with its children above every image. Fill
 * and Draw expand each game pixel to scale × scale canvas pixels.
 */
#include "platform/scene.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace platform {

namespace {

constexpr std::uint32_t kBackground = 0xFF000000u;  // the window is black
constexpr std::size_t kMaxDamageRects = 16;         // past this, one bounding rectangle is cheaper

PixelRect PlacementOf(double left, double top, double width, double height) {
  return {PixelEdge(left), PixelEdge(top), PixelEdge(left + width), PixelEdge(top + height)};
}

}  // namespace

// ---- Sprite ----

void Sprite::Changed(bool looks_different) {
  // repaint_ builds up until the next compose, so a plain move that follows a picture change still
  // repaints.
  repaint_ = repaint_ || looks_different;
  // Several changes within one tick cost a single queue entry.
  scene_->Queue(*this);
}

void Sprite::Move(double left, double top) {
  if (left == left_ && top == top_) return;
  left_ = left;
  top_ = top;
  Changed(/*looks_different=*/false);
}

void Sprite::Resize(double width, double height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  Changed(/*looks_different=*/false);
}

void Sprite::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  Changed(/*looks_different=*/false);
}

void Image::SetPicture(PictureRef picture) {
  const bool same_size = !picture || stretch_ ||
                         (width_ == picture->Width() * kTwipsPerPixel &&
                          height_ == picture->Height() * kTwipsPerPixel);
  // Setting the same picture again restores its natural size if the image was resized away from
  // it.
  if (picture == picture_ && same_size) return;  // nothing on the screen would change
  picture_ = std::move(picture);
  if (picture_ && !stretch_) {
    Resize(picture_->Width() * kTwipsPerPixel, picture_->Height() * kTwipsPerPixel);
  }
  // Changed runs after Resize, so the entry Resize queued also gets repaint_ set.
  Changed(/*looks_different=*/true);
}

void Image::SetStretch(bool stretch) {
  if (stretch == stretch_) return;
  stretch_ = stretch;
  Changed(/*looks_different=*/true);
}

void Image::ZOrderToFront() {
  // The new z beats every earlier sprite's, but boxes are painted after all images anyway, so only
  // the order among images changes.
  z_ = scene_->NextZ();
  Changed(/*looks_different=*/true);
}

void Box::SetFillColor(Rgb fill) {
  if (fill == fill_) return;
  fill_ = fill;
  Changed(/*looks_different=*/true);
}

// ---- ImageGroup ----

Image*& ImageGroup::Slot(int index) {
  if (index < 0) throw std::out_of_range("negative group index");
  if (static_cast<std::size_t>(index) >= members_.size()) {
    // Growing leaves null gaps: Slot(3) on an empty group gives four slots, with 0 to 2 null.
    members_.resize(static_cast<std::size_t>(index) + 1, nullptr);
  }
  Image*& slot = members_[static_cast<std::size_t>(index)];
  // A taken index throws, so an existing member is never replaced.
  if (slot != nullptr) throw std::logic_error("group member already exists");
  return slot;
}

Image& ImageGroup::AddMember(int index) {
  Image*& slot = Slot(index);
  slot = &scene_->AddImage(parent_);
  return *slot;
}

Image& ImageGroup::Load(int index) {
  if (!Exists(0)) throw std::logic_error("group has no member 0 to copy");
  // The reference stays valid across the Slot resize because it points into the scene's deque, not
  // into members_.
  const Image& prototype = (*this)(0);
  Image*& slot = Slot(index);
  slot = &scene_->CopyOf(prototype);
  return *slot;
}

// ---- Scene ----

Box& Scene::AddBox() {
  // A deque's emplace_back leaves earlier elements in place, so references already handed out stay
  // valid.
  Box& box = boxes_.emplace_back(Box::Key{}, *this, NextZ());
  Queue(box);
  return box;
}

Image& Scene::AddImage(Box* parent) {
  Image& image = images_.emplace_back(Image::Key{}, *this, parent, NextZ());
  // Children are drawn through their box and are never put in the spatial index.
  if (parent != nullptr) parent->children_.push_back(&image);
  Queue(image);
  return image;
}

Image& Scene::CopyOf(const Image& prototype) {
  // AddImage gives the copy a fresh, higher z and has already queued it. The fields set below are
  // picked up when it is placed at the next compose.
  Image& image = AddImage(prototype.parent_);
  image.left_ = prototype.left_;
  image.top_ = prototype.top_;
  image.width_ = prototype.width_;
  image.height_ = prototype.height_;
  image.picture_ = prototype.picture_;
  image.stretch_ = prototype.stretch_;
  // The copy starts hidden, so its first compose draws nothing and damages nothing.
  image.visible_ = false;
  return image;
}

void Scene::Queue(Sprite& sprite) {
  if (sprite.queued_) return;
  sprite.queued_ = true;
  queue_.push_back(&sprite);
}

// Works out where a sprite lands on a screen and keeps the index in step.
void Scene::Place(Sprite& sprite, const PixelRect& screen) {
  const Box* parent = sprite.parent_;
  PixelRect placed;
  PixelRect limit = screen;
  bool visible = sprite.visible_;
  if (parent == nullptr) {
    // A child's position is relative to its box's top-left pixel, each rounded on its own: a box
    // at pixel 10 and a child at pixel 5 give pixel 15.
    placed = PlacementOf(sprite.left_, sprite.top_, sprite.width_, sprite.height_);
  } else {
    const PixelRect outer =
        PlacementOf(parent->left_, parent->top_, parent->width_, parent->height_);
    const PixelRect inner = PlacementOf(sprite.left_, sprite.top_, sprite.width_, sprite.height_);
    placed = {outer.x0 + inner.x0, outer.y0 + inner.y0, outer.x0 + inner.x1, outer.y0 + inner.y1};
    // A child is clipped to its box as well as to the screen, and a hidden box hides its children.
    limit = limit.Intersect(outer);
    visible = visible && parent->visible_;
  }
  sprite.placed_ = placed;
  // A hidden sprite gets an empty drawn_, so it leaves the index and only its old place is
  // damaged.
  sprite.drawn_ = visible ? placed.Intersect(limit) : PixelRect{};
}

void Scene::PlaceAndDamage(Sprite& sprite, const PixelRect& screen) {
  const PixelRect was_placed = sprite.placed_, was_drawn = sprite.drawn_;
  Place(sprite, screen);
  // A twip more or less that moves no pixel edge repaints nothing.
  if (sprite.repaint_ || sprite.placed_ != was_placed || sprite.drawn_ != was_drawn) {
    // Both areas are damaged so the old spot is cleared and the new one drawn; empty rectangles
    // are ignored by AddDamage.
    AddDamage(was_drawn);
    AddDamage(sprite.drawn_);
  }
}

void Scene::Reindex(Image& image) {
  // Skips children and images whose footprint has not changed.
  if (image.parent_ != nullptr || image.indexed_ == image.drawn_) return;
  auto for_cells = [this](const PixelRect& r, auto&& fn) {
    if (r.Empty()) return;
    // The cell range is inclusive: x0 = 60 and x1 = 130 cover cells 0 to 2, since (130 − 1) / 64
    // is 2.
    for (int cy = r.y0 / kCell; cy <= (r.y1 - 1) / kCell; ++cy) {
      for (int cx = r.x0 / kCell; cx <= (r.x1 - 1) / kCell; ++cx) {
        fn(cells_[static_cast<std::size_t>(cy) * grid_w_ + cx]);
      }
    }
  };
  for_cells(image.indexed_, [&image](std::vector<Image*>& cell) {
    // Relies on indexed_ naming exactly the cells that hold this image.
    cell.erase(std::find(cell.begin(), cell.end(), &image));
  });
  for_cells(image.drawn_, [&image](std::vector<Image*>& cell) { cell.push_back(&image); });
  image.indexed_ = image.drawn_;
}

void Scene::RebuildIndex(int width, int height) {
  width_ = width;
  height_ = height;
  // Rounds up: a width of 200 pixels needs 4 cells.
  grid_w_ = (width + kCell - 1) / kCell;
  grid_h_ = (height + kCell - 1) / kCell;
  cells_.assign(static_cast<std::size_t>(grid_w_) * grid_h_, {});
  // The cells are now empty, so each indexed_ is cleared to match; the next Reindex then only
  // adds.
  for (Image& image : images_) image.indexed_ = {};
}

void Scene::AddDamage(PixelRect rect) {
  if (rect.Empty()) return;
  for (std::size_t i = 0; i < damage_.size();) {
    if (damage_[i].Overlaps(rect)) {
      rect = rect.Union(damage_[i]);
      damage_.erase(damage_.begin() + static_cast<long>(i));
      // The grown rectangle may now overlap entries already passed, so the scan restarts until no
      // overlap is left.
      i = 0;
    } else {
      ++i;
    }
  }
  damage_.push_back(rect);
  // Beyond 16 rectangles, all damage collapses into one bounding rectangle.
  if (damage_.size() > kMaxDamageRects) {
    PixelRect all;
    for (const PixelRect& r : damage_) all = all.Union(r);
    damage_.assign(1, all);
  }
}

const std::vector<PixelRect>& Scene::Compose(const Canvas& canvas) {
  damage_.clear();
  pushed_.clear();
  const PixelRect screen = canvas.GameBounds();
  // width_ starts at −1, so the first call always rebuilds.
  if (screen.x1 != width_ || screen.y1 != height_ || canvas.scale != scale_) {
    RebuildIndex(screen.x1, screen.y1);
    scale_ = canvas.scale;
    full_ = true;
  }
  if (full_) {
    for (Box& box : boxes_) Place(box, screen);
    for (Image& image : images_) {
      Place(image, screen);
      Reindex(image);
    }
    // Pending changes are absorbed, since the whole screen is repainted anyway.
    for (Sprite* sprite : queue_) sprite->queued_ = sprite->repaint_ = false;
    queue_.clear();
    AddDamage(screen);
    full_ = false;
    // The strips at the right and bottom that no whole game pixel fits in.
    const int right = screen.x1 * canvas.scale, bottom = screen.y1 * canvas.scale;
    for (int y = 0; y < canvas.height; ++y) {
      std::fill(canvas.Row(y) + (y < bottom ? right : 0), canvas.Row(y) + canvas.width,
                kBackground);
    }
    // Pushes the whole canvas, strips included.
    pushed_.push_back(canvas.Bounds());
  } else {
    for (Sprite* sprite : queue_) {
      sprite->queued_ = false;
      PlaceAndDamage(*sprite, screen);
      sprite->repaint_ = false;
      if (sprite->is_box_) {
        // Children move and hide with their box. A child's own change may wait further down
        // the queue; placed here, its entry would find nothing new, so its damage is taken
        // now, whichever of the two was queued first.
        for (Image* child : static_cast<Box*>(sprite)->children_) PlaceAndDamage(*child, screen);
      } else {
        Reindex(static_cast<Image&>(*sprite));
      }
    }
    queue_.clear();
    const int k = canvas.scale;
    // Damage is kept in game pixels and pushed in canvas pixels, multiplied by the scale.
    for (const PixelRect& r : damage_) pushed_.push_back({r.x0 * k, r.y0 * k, r.x1 * k, r.y1 * k});
  }
  for (const PixelRect& rect : damage_) Paint(canvas, rect);
  return pushed_;
}

void Scene::Paint(const Canvas& canvas, const PixelRect& rect) {
  Fill(canvas, rect, kBackground);

  scratch_.clear();
  // A fresh stamp marks images already seen in an earlier cell, so an image spanning several cells
  // is collected once.
  ++stamp_;
  for (int cy = rect.y0 / kCell; cy <= (rect.y1 - 1) / kCell; ++cy) {
    for (int cx = rect.x0 / kCell; cx <= (rect.x1 - 1) / kCell; ++cx) {
      for (Image* image : cells_[static_cast<std::size_t>(cy) * grid_w_ + cx]) {
        if (image->stamp_ == stamp_) continue;
        image->stamp_ = stamp_;
        // Sharing a cell is coarse, so the exact overlap is still tested.
        if (image->drawn_.Overlaps(rect)) scratch_.push_back(image);
      }
    }
  }
  // Ascending z, so later images paint over earlier ones.
  std::sort(scratch_.begin(), scratch_.end(),
            [](const Image* a, const Image* b) { return a->z_ < b->z_; });
  for (const Image* image : scratch_) Draw(canvas, *image, image->drawn_.Intersect(rect));

  // A box's order is fixed when it is made: later boxes draw above earlier ones.
  for (const Box& box : boxes_) {
    const PixelRect area = box.drawn_.Intersect(rect);
    if (area.Empty()) continue;
    // The box's opaque fill covers any image beneath, and its children are clipped to the part of
    // the box inside the rectangle.
    Fill(canvas, area, box.fill_.Pixel());
    scratch_.assign(box.children_.begin(), box.children_.end());
    std::sort(scratch_.begin(), scratch_.end(),
              [](const Image* a, const Image* b) { return a->z_ < b->z_; });
    for (const Image* child : scratch_) Draw(canvas, *child, child->drawn_.Intersect(area));
  }
}

// A game pixel is `scale` × `scale` canvas pixels: the one place they are expanded.
void Scene::Fill(const Canvas& canvas, const PixelRect& rect, std::uint32_t pixel) {
  const int k = canvas.scale;
  for (int y = rect.y0 * k; y < rect.y1 * k; ++y) {
    std::fill(canvas.Row(y) + rect.x0 * k, canvas.Row(y) + rect.x1 * k, pixel);
  }
}

void Scene::Draw(const Canvas& canvas, const Image& image, const PixelRect& clip) {
  const PixelRect& at = image.placed_;
  if (clip.Empty() || !image.picture_ || at.Empty()) return;
  // An unstretched picture is drawn at its own size from the top-left, so a larger image leaves
  // the rest showing what lies beneath.
  const Picture& picture =
      image.stretch_ ? image.picture_->ScaledTo(at.Width(), at.Height()) : *image.picture_;
  if (picture.Width() <= 0 || picture.Height() <= 0) return;
  const PixelRect area =
      clip.Intersect({at.x0, at.y0, at.x0 + picture.Width(), at.y0 + picture.Height()});
  const int n = area.Width();
  const int k = canvas.scale;
  const auto row_bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(k) * 4;
  for (int y = area.y0; y < area.y1; ++y) {
    const std::uint32_t* src = picture.Row(y - at.y0) + (area.x0 - at.x0);
    std::uint32_t* dst = canvas.Row(y * k) + area.x0 * k;
    // At scale 1 with no transparent pixel, the whole row is copied at once.
    if (k == 1 && !picture.HasTransparency()) {
      std::memcpy(dst, src, row_bytes);
      continue;
    }
    for (int x = 0; x < n; ++x) {
      // Transparent pixels are skipped, leaving what Paint drew beneath them.
      if (Picture::Opaque(src[x])) std::fill(dst + x * k, dst + (x + 1) * k, src[x]);
    }
    // The rest of the game pixel's rows are the same: what lay beneath was k × k too.
    for (int r = 1; r < k; ++r) std::memcpy(canvas.Row(y * k + r) + area.x0 * k, dst, row_bytes);
  }
}

}  // namespace platform
