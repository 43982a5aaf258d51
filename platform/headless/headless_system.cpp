/*
 * Runs the game against a screen, clock and input that exist only in memory. A window composes its
 * Scene into a private frame on Present. The system drives the game through RunAsEvent, which runs
 * the call, catches ProgramEnd and then presents. The system holds a raw pointer to the window it
 * created most recently, and that window clears the pointer when destroyed. The clock moves only
 * in Step and Advance.
 */
#include "platform/headless/headless_system.h"

#include <stdexcept>

#include "platform/gif_decoder.h"

namespace platform {

HeadlessWindow::HeadlessWindow(HeadlessSystem& system, const WindowSpec& spec)
    : system_(system), width_px_(spec.client_width_px), height_px_(spec.client_height_px) {}

HeadlessWindow::~HeadlessWindow() {
  // The pointer is cleared only while this window is the current one, so destroying an older
  // window leaves a newer one reachable.
  if (system_.window_ == this) system_.window_ = nullptr;
}

void HeadlessWindow::Show() {
  shown_ = true;
  // With a maximising window manager, the window takes the screen size before its first present,
  // and on_resize fires if that size differs.
  if (system_.maximises_) SetSize(system_.screen_w_, system_.screen_h_, true);
  Present();
}

void HeadlessWindow::SetSize(int width_px, int height_px, bool covers_screen) {
  const bool resized = width_px != width_px_ || height_px != height_px_;
  width_px_ = width_px;
  height_px_ = height_px;
  covers_screen_ = covers_screen;
  if (resized && on_resize) on_resize();
}

std::uint32_t HeadlessWindow::Pixel(int x, int y) const {
  // An empty frame means the window has not yet presented while shown, so reading any pixel
  // throws.
  if (x < 0 || y < 0 || x >= width_px_ || y >= height_px_ || frame_.empty()) {
    throw std::out_of_range("pixel outside the window");
  }
  // The alpha byte is dropped, so opaque black reads back as 0.
  return frame_[static_cast<std::size_t>(y) * width_px_ + x] & 0xFFFFFFu;
}

void HeadlessWindow::Present() {
  if (!shown_) return;
  const std::size_t size = static_cast<std::size_t>(width_px_) * height_px_;
  const bool resized = frame_.size() != size;
  // A new size gives a black frame and forces a compose even when no sprite is queued.
  if (resized) frame_.assign(size, 0);
  if (!resized && !scene_.NeedsCompose()) return;
  // The pitch equals the width and the scale stays 1, so one game pixel is one window pixel.
  Canvas canvas{frame_.data(), width_px_, height_px_, width_px_};
  for (const PixelRect& r : scene_.Compose(canvas)) pushed_pixels_ += r.Area();
}

HeadlessSystem::HeadlessSystem(int screen_width_px, int screen_height_px)
    : System(clock_), screen_w_(screen_width_px), screen_h_(screen_height_px) {}

std::unique_ptr<Window> HeadlessSystem::CreateWindow(const WindowSpec& spec) {
  auto window = std::make_unique<HeadlessWindow>(*this, spec);
  window_ = window.get();
  return window;
}

void HeadlessSystem::MessageBox(std::string_view text, MessageIcon icon, std::string_view title) {
  // Presents first, so on_message sees the screen as it stood when the box opened.
  if (window_ != nullptr) window_->Present();
  messages_.push_back({std::string(title), std::string(text), icon, clock_.Now()});
  if (on_message) on_message(messages_.back());
}

PictureRef HeadlessSystem::LoadPicture(std::span<const std::uint8_t> gif) { return DecodeGif(gif); }

bool HeadlessSystem::RunAsEvent(const std::function<void()>& call) {
  if (ended_) return false;
  try {
    call();
  } catch (const ProgramEnd& end) {
    // Once ended, every later RunAsEvent returns false without running its call.
    ended_ = true;
    exit_status_ = end.status;
  }
  if (!ended_ && window_ != nullptr) window_->Present();
  return !ended_;
}

bool HeadlessSystem::Step() {
  const Nanoseconds due = timers_.NextDue();
  if (ended_ || due == kNever) return false;
  // The clock only jumps forward: an overdue tick fires at the current time.
  if (due > clock_.Now()) clock_.Set(due);
  // Only one timer fires per step.
  return RunAsEvent([this] { timers_.FireOneDue(clock_.Now()); });
}

bool HeadlessSystem::Advance(Nanoseconds duration) {
  // Ticks due exactly at `until` still fire. For example, with now at 0, Advance of 25 ms fires
  // ticks due at 10 ms and 20 ms, then the clock reads 25 ms. If the program ends midway, the
  // clock stays at the last tick.
  const Nanoseconds until = clock_.Now() + duration;
  while (!ended_ && timers_.NextDue() <= until) Step();
  if (!ended_) clock_.Set(until);
  return !ended_;
}

void HeadlessSystem::MovePointer(float x, float y, int button, int shift) {
  // The event is dropped when there is no window, it is hidden or it has no handler, but a present
  // still follows.
  RunAsEvent([&] {
    if (window_ != nullptr && window_->Shown() && window_->on_mouse_move) {
      window_->on_mouse_move(button, shift, x, y);
    }
  });
}

void HeadlessSystem::PressKey(int key_code, int shift) {
  RunAsEvent([&] {
    if (window_ != nullptr && window_->Shown() && window_->on_key_down) {
      window_->on_key_down(key_code, shift);
    }
  });
}

}  // namespace platform
