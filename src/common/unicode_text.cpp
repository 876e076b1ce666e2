#include "common/unicode_text.hpp"

#include <algorithm>

namespace plax::text {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

DecodedChar decode_utf8_at(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  const Utf8Lead rule = utf8_lead(lead);
  if (rule.length == 0) return {0xFFFD, 1, false};
  const size_t need = rule.length - 1u;
  char32_t value = utf8_lead_bits(lead, rule.length);
  const unsigned char low = rule.lower;
  const unsigned char high = rule.upper;
  size_t length = 1;
  for (size_t i = 0; i < need; ++i) {
    size_t at = pos + 1 + i;
    if (at >= text.size()) return {0xFFFD, length, false};
    unsigned char next = byte(at);
    unsigned char min = i == 0 ? low : 0x80;
    unsigned char max = i == 0 ? high : 0xBF;
    if (next < min || next > max) return {0xFFFD, length, false};
    value = (value << 6) | (next & 0x3F);
    ++length;
  }
  return {value, length, true};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    DecodedChar decoded = decode_utf8_at(bytes, pos);
    if (decoded.valid) {
      out.append(bytes.substr(pos, decoded.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    pos += decoded.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    DecodedChar decoded = decode_utf8_at(bytes, pos);
    if (!decoded.valid) return false;
    pos += decoded.length;
  }
  return true;
}

std::string_view trim_white_space_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    DecodedChar decoded = decode_utf8_at(text, pos);
    if (!decoded.valid || !is_white_space(decoded.code_point)) break;
    pos += decoded.length;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  size_t pos = 0;
  size_t keep = 0;
  while (pos < text.size()) {
    DecodedChar decoded = decode_utf8_at(text, pos);
    pos += decoded.length;
    if (!decoded.valid || !is_white_space(decoded.code_point)) keep = pos;
  }
  return text.substr(0, keep);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace plax::text
