#include "process/manager/attention/attention_text.hpp"

#include "common/unicode_text.hpp"

namespace plax {
namespace {

bool is_dropped_control(char32_t c) {
  return c <= 0x08 || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string clean_attention_text(std::string_view text, size_t max_chars) {
  std::string kept;
  kept.reserve(std::min(text.size(), max_chars * 4));
  size_t chars = 0;
  for (size_t pos = 0; pos < text.size() && chars < max_chars;) {
    const text::DecodedChar decoded = text::decode_utf8_at(text, pos);
    pos += decoded.length;
    if (is_dropped_control(decoded.code_point)) continue;
    text::append_utf8(kept, decoded.code_point);
    ++chars;
  }
  return std::string(text::trim_white_space(kept));
}

}  // namespace plax
