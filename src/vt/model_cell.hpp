#pragma once

// What the screen model reports about one cell and the cursor: characters, width, style.

#include <array>
#include <cstddef>
#include <cstdint>

namespace plax::vt {

struct ModelColor {
  enum class Kind : std::uint8_t { default_color, indexed, rgb };
  Kind kind = Kind::default_color;
  std::uint8_t index = 0;                     // indexed
  std::uint8_t red = 0, green = 0, blue = 0;  // rgb

  static ModelColor indexed(std::uint8_t i) { return {Kind::indexed, i, 0, 0, 0}; }
  static ModelColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {Kind::rgb, 0, r, g, b};
  }
  bool operator==(const ModelColor&) const = default;
};

struct ModelStyle {
  bool bold = false;
  bool italic = false;
  bool blink = false;
  bool reverse = false;
  bool strike = false;
  std::uint8_t underline = 0;  // 0 off, 1 single, 2 double, 3 curly
  ModelColor fg;
  ModelColor bg;

  bool is_default() const { return *this == ModelStyle{}; }
  bool operator==(const ModelStyle&) const = default;
};

/// Most code points one cell holds: a base character and its combining marks.
inline constexpr std::size_t kMaxCellChars = 6;

struct ModelCell {
  std::array<char32_t, kMaxCellChars> chars{};
  std::uint8_t char_count = 0;  // 0: blank (erased or never written)
  std::uint8_t width = 1;       // 2: first half of a double-width character; 0: its second half
  ModelStyle style;

  bool blank() const { return char_count == 0 && width != 0; }
  bool wide_spacer() const { return width == 0; }
  bool operator==(const ModelCell&) const = default;
};

enum class CursorShape : std::uint8_t { block, underline, bar };

struct ModelCursor {
  std::uint16_t row = 0;
  std::uint16_t col = 0;
  /// The character at col ended at the right margin with autowrap on: the next printed
  /// character goes to the start of the next line. The terminal model shows this cursor at
  /// column cols.
  bool pending_wrap = false;
  bool visible = true;
  bool blink = true;
  CursorShape shape = CursorShape::block;
  bool operator==(const ModelCursor&) const = default;
};

}  // namespace plax::vt
