/*
 * Reads what the X server shows into 0xRRGGBB pixel arrays and writes such pictures out as PNG
 * files. ReadScreen either grabs the root window with one XGetImage or, where the root holds no
 * picture, reads each client window from the bottom of the stack up into a zero-filled buffer, so
 * higher windows overwrite lower ones. Both paths go through CopyImage, which places an image's
 * rows at their offset inside the requested area. Screenshot's methods derive new screenshots from
 * one, cropped or reduced by a whole factor, or encode it with zlib.
 */
#include "tests/e2e/screenshot.h"

#include <X11/Xutil.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/x11/x11_client.h"

namespace e2e {

namespace {

// Most significant byte first, as PNG stores lengths and CRCs: 1024 becomes 00 00 04 00.
void PutBe32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  PutBe32(png, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so those two are joined into one
  // body.
  std::string body = std::string(type, 4) + data;
  png += body;
  PutBe32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

// A channel of a pixel, scaled to 8 bits: 15- and 16-bit screens hold 5 or 6.
std::uint32_t Channel(unsigned long pixel, unsigned long mask) {
  // A zero mask means the visual has no such channel; returning early also keeps __builtin_ctzl
  // away from 0, for which it is undefined.
  if (mask == 0) return 0;
  const int shift = __builtin_ctzl(mask);
  // Stretches the channel's range to 0–255: a 16-bit red mask 0xF800 gives shift 11 and maximum
  // 31, so 31 becomes 255 and 16 becomes 131.
  return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

// Copies `image`, read at (x, y) of the screen, into `out`, which holds `area`.
void CopyImage(XImage* image, int x, int y, const Area& area, std::vector<std::uint32_t>& out) {
  // A 4K screen has 8 million pixels: read 32-bit rows directly, not pixel by pixel.
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                      image->blue_mask == 0xFF;
  for (int row = 0; row < image->height; ++row) {
    // Rows outside the area are skipped, but columns are not checked: callers pass images no wider
    // than the area allows, as ReadWindow's clipping and the root read of exactly the area both
    // do.
    const int oy = y + row - area.y;
    if (oy < 0 || oy >= area.height) continue;
    std::uint32_t* to = &out[static_cast<std::size_t>(oy) * static_cast<std::size_t>(area.width) +
                             static_cast<std::size_t>(x - area.x)];
    if (direct) {
      std::memcpy(to, image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line,
                  static_cast<std::size_t>(image->width) * 4);
      // The byte above blue may hold padding or alpha, and the pixels are kept as 0xRRGGBB.
      for (int column = 0; column < image->width; ++column) to[column] &= 0xFFFFFF;
    } else {
      for (int column = 0; column < image->width; ++column) {
        const unsigned long p = XGetPixel(image, column, row);
        to[column] = Channel(p, image->red_mask) << 16 | Channel(p, image->green_mask) << 8 |
                     Channel(p, image->blue_mask);
      }
    }
  }
}

// Reads the part of `area` that `window` (at x, y of the screen) covers into `out`.
void ReadWindow(Display* display, Window window, const Area& area,
                std::vector<std::uint32_t>& out) {
  XWindowAttributes a;
  int x = 0, y = 0;
  Window ignored;
  // Unmapped and InputOnly windows have no pixels to read, and a window whose place on the root
  // cannot be found is left out too.
  if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable ||
      a.c_class != InputOutput ||
      !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &ignored)) {
    return;
  }
  // The window's rectangle clipped to the area: a window at x = -10 and 100 wide, with the area
  // starting at 0, gives x0 = 0 and x1 = 90, read from x 10 of the window.
  const int x0 = std::max(area.x, x), y0 = std::max(area.y, y);
  const int x1 = std::min(area.x + area.width, x + a.width);
  const int y1 = std::min(area.y + area.height, y + a.height);
  if (x0 >= x1 || y0 >= y1) return;
  XImage* image = XGetImage(display, window, x0 - x, y0 - y, static_cast<unsigned>(x1 - x0),
                            static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
  if (image == nullptr) return;
  CopyImage(image, x0, y0, area, out);
  XDestroyImage(image);
}

}  // namespace

bool Screenshot::SavePng(const std::string& path) const {
  std::string raw;
  for (int y = 0; y < height; ++y) {
    // Each scanline starts with PNG filter type 0, so the rows are stored unfiltered.
    raw += '\0';
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = At(x, y);
      raw += static_cast<char>(p >> 16);
      raw += static_cast<char>(p >> 8);
      raw += static_cast<char>(p);
    }
  }
  // compressBound is large enough for any input; compress2 then lowers size to the bytes it
  // actually wrote.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                9) != Z_OK) {
    return false;
  }
  packed.resize(size);
  std::string header;
  PutBe32(header, static_cast<std::uint32_t>(width));
  PutBe32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits a channel, RGB
  std::string png = "\x89PNG\r\n\x1a\n";
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", "");
  std::ofstream out(path, std::ios::binary);
  out << png;
  // False if the file could not be opened or the write failed.
  return static_cast<bool>(out);
}

Screenshot Screenshot::GamePixels(int k) const {
  Screenshot game;
  game.from = from;
  game.to = to;
  // Only the largest multiple of k is walked: at k = 2 a 2048 × 1536 screen gives 1024 × 768, and
  // a column or row left over is dropped.
  for (int y = 0; y < height / k * k; ++y) {
    for (int x = 0; x < width / k * k; ++x) {
      // Returns as soon as one pixel differs from the top-left pixel of its k × k square; width
      // and height are set only after the walk, so on a mismatch they stay 0.
      if (At(x, y) != At(x / k * k, y / k * k)) return game;
      if (x % k == 0 && y % k == 0) game.pixels.push_back(At(x, y));
    }
  }
  game.width = width / k;
  game.height = height / k;
  return game;
}

Screenshot Screenshot::Crop(int x, int y, int w, int h) const {
  Screenshot part;
  part.width = w;
  part.height = h;
  part.from = from;
  part.to = to;
  part.pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int row = y; row < y + h; ++row) {
    for (int column = x; column < x + w; ++column) part.pixels.push_back(At(column, row));
  }
  return part;
}

std::vector<std::uint32_t> ReadScreen(Display* display, const Area& area, bool root_shows_screen) {
  std::vector<std::uint32_t> out;
  if (display == nullptr) return out;
  const auto w = static_cast<unsigned>(area.width), h = static_cast<unsigned>(area.height);
  if (root_shows_screen) {
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), area.x, area.y, w, h, AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    // The image is exactly the area's size, so CopyImage fills every pixel.
    out.resize(static_cast<std::size_t>(w) * h);
    CopyImage(image, area.x, area.y, area, out);
    XDestroyImage(image);
    return out;
  }
  // Starts black, so whatever no window covers reads as 0.
  out.assign(static_cast<std::size_t>(w) * h, 0);
  const std::vector<Window> clients = ClientsBottomUp(display);
  // A window may go between looking and reading: then it is no longer on the screen either.
  x11::ErrorTrap trap(display);
  for (const Window client : clients) ReadWindow(display, client, area, out);
  return out;
}

}  // namespace e2e
