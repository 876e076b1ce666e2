#include "execution_profiles/console_output.hpp"

#include <algorithm>

#include "common/unicode_text.hpp"

namespace plax {
namespace {

std::string decode_utf16le(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const size_t units = bytes.size() / 2;
  auto unit_at = [&](size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (size_t i = 0; i < units; ++i) {
    char16_t unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      char16_t low = unit_at(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                   (static_cast<char32_t>(low) - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, unit);
    }
  }
  return out;
}

/// Removes every leading and trailing occurrence of the UTF-8 form of `c`.
std::string_view trim_char(std::string_view text, std::string_view c) {
  while (!c.empty() && text.starts_with(c)) text.remove_prefix(c.size());
  while (!c.empty() && text.ends_with(c)) text.remove_suffix(c.size());
  return text;
}

}  // namespace

std::string decode_console_output(std::string_view bytes) {
  const bool has_bom = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                       static_cast<unsigned char>(bytes[1]) == 0xFE;
  if (has_bom || bytes.find('\0') != std::string_view::npos) return decode_utf16le(bytes);
  return text::utf8_lossy(bytes);
}

std::vector<std::string> parse_wsl_distribution_list(std::string_view text) {
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  static constexpr std::string_view kNul("\0", 1);
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_char(line, kByteOrderMark);
    line = trim_char(line, kNul);
    line = text::trim_white_space(line);
    while (line.starts_with('*')) line.remove_prefix(1);
    line = text::trim_white_space(line);
    if (line.empty()) continue;
    bool repeated = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return text::equals_ignore_ascii_case(name, line);
    });
    if (!repeated) names.emplace_back(line);
  }
  return names;
}

}  // namespace plax
