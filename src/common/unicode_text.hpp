#pragma once

// Small UTF-8 helpers shared by every area: validation, Unicode White_Space, trimming,
// lossy decoding and ASCII case rules.

#include <cstddef>
#include <string>
#include <string_view>

namespace plax::text {

/// True for the characters of the Unicode White_Space property.
bool is_white_space(char32_t c);

/// What a UTF-8 lead byte asks of the bytes after it: the character's length in bytes (0 when
/// no character starts with this byte) and the range its second byte must fall in, which
/// rules out overlong forms, surrogates and values above U+10FFFF; later bytes are 0x80..0xBF.
struct Utf8Lead {
  unsigned char length = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
};

constexpr Utf8Lead utf8_lead(unsigned char lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {};
}

/// The payload bits of a lead byte of a character `length` bytes long.
constexpr char32_t utf8_lead_bits(unsigned char lead, unsigned length) noexcept {
  return lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
}

/// One decoded character: U+FFFD with `valid` false for an invalid sequence.
struct DecodedChar {
  char32_t code_point = 0;
  size_t length = 1;
  bool valid = true;
};

/// Decodes the character at `pos` (which must be inside `text`). An invalid
/// sequence consumes its longest valid-looking prefix, at least one byte.
DecodedChar decode_utf8_at(std::string_view text, size_t pos);

/// Decodes the character at `pos` of text already known to be valid UTF-8 (such as a cell's
/// text) and moves `pos` past it; no checks, for the paths that print stored text.
inline char32_t next_valid_utf8(std::string_view text, size_t& pos) noexcept {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  const size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t value = utf8_lead_bits(lead, static_cast<unsigned>(length));
  for (size_t k = 1; k < length && pos + k < text.size(); ++k)
    value = (value << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  pos += length;
  return value;
}

/// Writes `c` as UTF-8 into `out` (room for 4 bytes) and returns the length; a surrogate or a
/// value past U+10FFFF is written as U+FFFD, so whatever this writes decodes again.
inline size_t encode_utf8(char32_t c, char* out) noexcept {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

/// Appends `c` encoded as UTF-8 (see encode_utf8).
inline void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encode_utf8(c, bytes));
}

/// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values
/// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// Removes White_Space characters from both ends.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

/// True when the text is empty or only White_Space.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace plax::text
