/*
 * Chooses the whole-number factor the game is scaled by. GameScale takes GDK_SCALE from the
 * environment when it is a whole number of at least 1, and otherwise rounds the desktop factor;
 * either way the result is capped at 16. X11DesktopScale derives that desktop factor from the
 * XSETTINGS integer Gdk/WindowScalingFactor. Failing that, it uses Xft.dpi from the resource text
 * divided by 96, and its second field marks that case.
 */
#include "platform/screen_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace platform {

namespace {

// Past any screen made: a larger GDK_SCALE would leave no board to play.
constexpr int kMaxScale = 16;
// The DPI that counts as a factor of 1.
constexpr double kBaseDpi = 96;

// The XSETTINGS wire format (freedesktop): byte order, 3 bytes unused, serial, count, then each
// setting as type, unused byte, name length, name padded to 4, serial, value.
class XSettingsReader {
 public:
  explicit XSettingsReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<long> Integer(std::string_view wanted) {
    // The header is 12 bytes: byte order, 3 unused bytes, serial and count.
    if (bytes_.size() < 12) return std::nullopt;
    // Any nonzero first byte means big-endian.
    big_endian_ = bytes_[0] != 0;
    // Skips past the serial to the count.
    at_ = 8;
    const std::optional<std::uint32_t> count = Card(4);
    for (std::uint32_t i = 0; count && i < *count; ++i) {
      const std::optional<std::uint32_t> type = Card(1);
      const std::optional<std::uint32_t> name_length = Skip(1) ? Card(2) : std::nullopt;
      // A name running past the end stops the search.
      if (!type || !name_length || bytes_.size() - at_ < *name_length) return std::nullopt;
      const std::string_view name(reinterpret_cast<const char*>(bytes_.data() + at_), *name_length);
      // Skips the name's padding, then the setting's serial.
      if (!Skip(Padded(*name_length)) || !Skip(4)) return std::nullopt;
      std::optional<std::uint32_t> value;
      switch (*type) {
        case 0:  // integer
          value = Card(4);
          // The value is read as signed, so 0xFFFFFFFF becomes −1, which the caller rejects.
          if (value && name == wanted) return static_cast<std::int32_t>(*value);
          break;
        case 1:  // string
          value = Card(4);
          // A string value is a length followed by that many bytes, padded to 4.
          if (!value || !Skip(Padded(*value))) return std::nullopt;
          break;
        case 2:  // colour
          // A colour's 8 bytes are skipped; 0 only lets the check below pass.
          value = Skip(8) ? std::optional<std::uint32_t>(0) : std::nullopt;
          break;
        default:
          // An unknown type has no known length, so nothing after it can be read.
          return std::nullopt;
      }
      if (!value) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  // Rounds up to a multiple of 4: Padded(5) is 8, and Padded(8) is 8.
  static std::size_t Padded(std::size_t n) { return (n + 3) / 4 * 4; }
  bool Skip(std::size_t n) {
    // at_ never passes the size, so this subtraction cannot wrap.
    if (bytes_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  std::optional<std::uint32_t> Card(std::size_t n) {
    if (bytes_.size() - at_ < n) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Big-endian takes the first byte as most significant. For example, little-endian bytes 01
      // 00 read as 1.
      const std::uint32_t byte = bytes_[at_ + (big_endian_ ? i : n - 1 - i)];
      value = value << 8 | byte;
    }
    at_ += n;
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool big_endian_ = false;
};

// "Xft.dpi:\t192" on a line of its own, as GTK and Qt read it.
std::optional<double> XftDpi(std::string_view resources) {
  constexpr std::string_view kName = "Xft.dpi:";
  for (std::size_t at = 0; at < resources.size();) {
    const std::size_t end = std::min(resources.find('\n', at), resources.size());
    const std::string_view line = resources.substr(at, end - at);
    // A last line with no newline ends at the size, and at_ then passes the size, ending the loop.
    at = end + 1;
    if (!line.starts_with(kName)) continue;
    // Copied so strtod has a terminator; strtod skips the leading tab itself.
    const std::string value(line.substr(kName.size()));
    char* rest = nullptr;
    const double dpi = std::strtod(value.c_str(), &rest);
    // The first usable line wins: "Xft.dpi:\t192" gives 192.
    if (rest != value.c_str() && dpi > 0) return dpi;
  }
  return std::nullopt;
}

}  // namespace

int GameScale(double desktop_scale) {
  if (const char* set = std::getenv("GDK_SCALE"); set != nullptr && *set != '\0') {
    char* rest = nullptr;
    const long scale = std::strtol(set, &rest, 10);
    // "2" gives 2 and "40" gives 16. "2x" and "0" are ignored, so the desktop factor is used
    // instead.
    if (*rest == '\0' && scale >= 1) return static_cast<int>(std::min<long>(scale, kMaxScale));
  }
  if (!(desktop_scale >= 1)) return 1;  // also not a number
  // Rounds half up: 1.5 gives 2, and 1.49 gives 1.
  return static_cast<int>(std::min(std::floor(desktop_scale + 0.5), double{kMaxScale}));
}

DesktopScale X11DesktopScale(std::span<const std::uint8_t> xsettings, std::string_view resources) {
  const std::optional<long> window = XSettingsReader(xsettings).Integer("Gdk/WindowScalingFactor");
  // A window factor of at least 1 wins over the DPI; 0 or a negative value is ignored.
  if (window && *window >= 1) return {static_cast<double>(*window), false};
  // For example, 192 / 96 gives 2.
  if (const std::optional<double> dpi = XftDpi(resources)) return {*dpi / kBaseDpi, true};
  return {};
}

}  // namespace platform
