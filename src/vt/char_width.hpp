#pragma once

// One display-width rule for every part of the terminal model (grid, direct ingest, shadow
// screen), so that they never disagree on how many columns a character takes.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plax::vt {

/// Columns a code point takes on the terminal:
/// - 1 for every code point below 0x80 (controls included: callers never print those);
/// - 0 for C1 controls (0x80..0x9F), combining marks, format characters and other zero-width
///   characters;
/// - 2 for East Asian Wide and Fullwidth characters (emoji with emoji presentation included);
/// - 1 for everything else: ambiguous-width, unassigned and private-use characters and
///   code points that are not scalar values.
std::uint8_t char_display_width(char32_t code_point) noexcept;

/// Sum of char_display_width over the characters of UTF-8 text; each invalid sequence counts as
/// one U+FFFD (width 1). Saturates at SIZE_MAX.
std::size_t text_display_width(std::string_view utf8) noexcept;

}  // namespace plax::vt
