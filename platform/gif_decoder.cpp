#include "platform/gif_decoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace {

struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

// giflib's reader: a read past the end comes back short, which giflib takes as the file
// ending there.
int ReadSource(GifFileType* file, GifByteType* into, int wanted) {
  auto& source = *static_cast<Source*>(file->UserData);
  const std::size_t count =
      std::min(source.bytes.size() - source.at, static_cast<std::size_t>(std::max(wanted, 0)));
  const auto taken = source.bytes.subspan(source.at, count);
  std::copy(taken.begin(), taken.end(), into);
  source.at += count;
  return static_cast<int>(count);
}

struct CloseGif {
  void operator()(GifFileType* file) const { DGifCloseFile(file, nullptr); }
};

// The transparent index from the extensions before the first image (-1 when there is none),
// leaving giflib at that image; false when there is no image or the extensions are damaged.
bool SkipToImage(GifFileType* file, int& transparent) {
  transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(file, &record) == GIF_ERROR) return false;
    if (record == IMAGE_DESC_RECORD_TYPE) return true;
    if (record != EXTENSION_RECORD_TYPE) return false;  // the trailer
    int label = 0;
    GifByteType* block = nullptr;  // its size, then its bytes
    if (DGifGetExtension(file, &label, &block) == GIF_ERROR) return false;
    if (label == GRAPHICS_EXT_FUNC_CODE) {
      GraphicsControlBlock control{};
      if (!block || DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR) return false;
      transparent = control.TransparentColor;
    }
    while (block) {
      if (DGifGetExtensionNext(file, &block) == GIF_ERROR) return false;
    }
  }
}

}  // namespace

PictureRef DecodeGif(std::span<const std::uint8_t> gif) {
  // giflib looks at "GIF" alone; a version we do not know is not a GIF we can trust.
  const std::string_view version(reinterpret_cast<const char*>(gif.data()),
                                 std::min<std::size_t>(gif.size(), 6));
  if (version != GIF87_STAMP && version != GIF89_STAMP) return nullptr;

  Source source{gif};
  const std::unique_ptr<GifFileType, CloseGif> file(DGifOpen(&source, ReadSource, nullptr));
  if (!file) return nullptr;
  const int width = file->SWidth;
  const int height = file->SHeight;
  if (width <= 0 || height <= 0 || width > kGifMaxSide || height > kGifMaxSide) return nullptr;

  // The image is read line by line into our own buffer rather than slurped: giflib would
  // allocate whatever the image's own header asks for, and would read every further frame.
  int transparent = NO_TRANSPARENT_COLOR;
  if (!SkipToImage(file.get(), transparent) || DGifGetImageDesc(file.get()) == GIF_ERROR) {
    return nullptr;
  }
  const GifImageDesc& image = file->Image;
  if (image.Left != 0 || image.Top != 0 || image.Width != width || image.Height != height) {
    return nullptr;
  }
  const ColorMapObject* colours = image.ColorMap ? image.ColorMap : file->SColorMap;
  if (!colours) return nullptr;

  std::vector<GifPixelType> indices(static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height));
  // Rows come top to bottom in one pass, or interlaced in four: each pass its first row and
  // the step to the next.
  using Passes = std::vector<std::pair<int, int>>;
  const Passes passes = image.Interlace ? Passes{{0, 8}, {4, 8}, {2, 4}, {1, 2}} : Passes{{0, 1}};
  for (const auto& [first, step] : passes) {
    for (int y = first; y < height; y += step) {
      GifPixelType* row = indices.data() + static_cast<std::ptrdiff_t>(y) * width;
      if (DGifGetLine(file.get(), row, width) == GIF_ERROR) return nullptr;
    }
  }

  std::vector<std::uint32_t> pixels(indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const int index = indices[i];
    if (index == transparent) {
      pixels[i] = 0;
    } else if (index < colours->ColorCount) {
      const GifColorType& c = colours->Colors[index];
      pixels[i] = 0xFF000000u | std::uint32_t{c.Red} << 16 | std::uint32_t{c.Green} << 8 | c.Blue;
    } else {
      return nullptr;
    }
  }
  return std::make_shared<const Picture>(width, height, std::move(pixels));
}

}  // namespace platform
