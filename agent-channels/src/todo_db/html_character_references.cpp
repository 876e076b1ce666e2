#include "todo_db/html_character_references.hpp"

#include <cstdint>
#include <optional>

#include "common/unicode_text.hpp"

namespace plax::agent_channels {

namespace {

int digit_value(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// The digits of a numeric reference as a 32-bit value: an optional '+', then one digit or more.
std::optional<uint32_t> parse_number(std::string_view digits, unsigned base) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    const int digit = digit_value(c, base);
    if (digit < 0) return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<char32_t> reference_value(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "apos") return U'\'';
  if (name == "quot") return U'"';
  if (name == "nbsp") return U' ';
  if (!name.starts_with('#')) return std::nullopt;
  name.remove_prefix(1);
  std::optional<uint32_t> value;
  if (name.starts_with('x') || name.starts_with('X')) {
    value = parse_number(name.substr(1), 16);
  } else {
    value = parse_number(name, 10);
  }
  if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(*value);
}

}  // namespace

std::string decode_character_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, amp - pos));
    const size_t semicolon = text.find(';', amp + 1);
    std::optional<char32_t> value;
    if (semicolon != std::string_view::npos) {
      value = reference_value(text.substr(amp + 1, semicolon - amp - 1));
    }
    if (value) {
      if (*value == 0) {
        out.push_back('\0');
      } else {
        text::append_utf8(out, *value);
      }
      pos = semicolon + 1;
    } else {
      out.push_back('&');
      pos = amp + 1;
    }
  }
  return out;
}

}  // namespace plax::agent_channels
