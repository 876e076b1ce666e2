#include "common/uuid_text.hpp"

#include <array>
#include <cstddef>

namespace plax {

bool is_canonical_uuid(std::string_view text) noexcept {
  constexpr std::array<std::size_t, 5> kGroupLengths{8, 4, 4, 4, 12};
  std::size_t position = 0;
  for (std::size_t group = 0; group < kGroupLengths.size(); ++group) {
    const std::size_t end = text.find('-', position);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop - position != kGroupLengths[group]) return false;
    for (std::size_t i = position; i < stop; ++i) {
      const char c = text[i];
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return false;
    }
    const bool last = group + 1 == kGroupLengths.size();
    // The last group must end the text; every other must be followed by a hyphen.
    if (last != (end == std::string_view::npos)) return false;
    position = stop + 1;
  }
  return true;
}

}  // namespace plax
