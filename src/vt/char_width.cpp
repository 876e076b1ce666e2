#include "vt/char_width.hpp"

#include <utf8proc.h>

#include <limits>

namespace plax::vt {

std::uint8_t char_display_width(char32_t code_point) noexcept {
  if (code_point < 0x80) return 1;
  if (code_point <= 0x9F) return 0;
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return 1;
  const auto cp = static_cast<utf8proc_int32_t>(code_point);
  const int width = utf8proc_charwidth(cp);
  if (width <= 0) return 0;
  return width >= 2 ? 2 : 1;
}

std::size_t text_display_width(std::string_view utf8) noexcept {
  std::size_t total = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  auto left = static_cast<utf8proc_ssize_t>(utf8.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t used = utf8proc_iterate(p, left, &cp);
    std::uint8_t width = 1;
    if (used <= 0) {
      used = 1;  // one invalid byte stands for one U+FFFD
    } else {
      width = char_display_width(static_cast<char32_t>(cp));
    }
    if (total > std::numeric_limits<std::size_t>::max() - width) {
      return std::numeric_limits<std::size_t>::max();
    }
    total += width;
    p += used;
    left -= used;
  }
  return total;
}

}  // namespace plax::vt
