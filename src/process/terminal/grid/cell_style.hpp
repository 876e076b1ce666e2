#pragma once

#include <cstdint>
#include <cstring>

namespace plax::terminal {

/// How a colour is given: the terminal's own default, a palette entry, or direct RGB.
enum class ColorTag : std::uint8_t { default_color = 0, indexed = 1, rgb = 2 };

/// A foreground or background colour: a tag and three payload bytes.
///
/// The payload of a default colour is ignored, and only the first byte of an
/// indexed one counts, so equality looks at the bytes the tag gives meaning to.
struct TerminalColor {
  ColorTag tag = ColorTag::default_color;
  std::uint8_t p0 = 0;
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;

  static constexpr TerminalColor indexed(std::uint8_t index) {
    return {ColorTag::indexed, index, 0, 0};
  }
  static constexpr TerminalColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {ColorTag::rgb, r, g, b};
  }

  constexpr bool is_default() const { return tag == ColorTag::default_color; }
  constexpr std::uint8_t index() const { return p0; }

  friend constexpr bool operator==(const TerminalColor& a, const TerminalColor& b) {
    if (a.tag != b.tag) return false;
    switch (a.tag) {
      case ColorTag::indexed:
        return a.p0 == b.p0;
      case ColorTag::rgb:
        return a.p0 == b.p0 && a.p1 == b.p1 && a.p2 == b.p2;
      default:
        return true;
    }
  }
};

/// The pen and the style of every cell: eight attribute flags and two colours.
///
/// Packed into nine bytes because every cell of every row carries one.
struct CellStyle {
  bool bold : 1 = false;
  bool dim : 1 = false;
  bool italic : 1 = false;
  bool underline : 1 = false;
  bool inverse : 1 = false;
  bool strikethrough : 1 = false;
  bool blink : 1 = false;
  bool hidden : 1 = false;
  TerminalColor fg_color{};
  TerminalColor bg_color{};

  constexpr bool has_flags() const { return flag_bits() != 0; }
  /// The eight flags as one byte (which bit is which is the compiler's choice).
  constexpr std::uint8_t flag_bits() const {
    if
      consteval {
        return static_cast<std::uint8_t>(bold | (dim << 1) | (italic << 2) | (underline << 3) |
                                         (inverse << 4) | (strikethrough << 5) | (blink << 6) |
                                         (hidden << 7));
      }
    else {
      // The flags fill the first byte, so one load reads them all.
      std::uint8_t bits = 0;
      std::memcpy(&bits, this, 1);
      return bits;
    }
  }
  /// Default means no flag and both colour tags default (payloads are not looked at).
  constexpr bool is_default() const {
    return !has_flags() && fg_color.is_default() && bg_color.is_default();
  }
  /// The style an erase with this pen's background alone leaves behind.
  constexpr CellStyle background_only() const {
    CellStyle s;
    s.bg_color = bg_color;
    return s;
  }

  friend constexpr bool operator==(const CellStyle& a, const CellStyle& b) {
    return a.flag_bits() == b.flag_bits() && a.fg_color == b.fg_color && a.bg_color == b.bg_color;
  }
};

static_assert(sizeof(TerminalColor) == 4);
static_assert(sizeof(CellStyle) == 9);

}  // namespace plax::terminal
