#include "common/uuid_text.hpp"

#include <array>
#include <cstddef>

namespace plax {

bool is_canonical_uuid(std::string_view text) noexcept {
  constexpr std::array<std::size_t, 5> kGroups = {8, 4, 4, 4, 12};
  std::size_t at = 0;
  for (std::size_t group = 0; group < kGroups.size(); ++group) {
    if (group > 0) {
      if (at >= text.size() || text[at] != '-') return false;
      ++at;
    }
    for (std::size_t i = 0; i < kGroups[group]; ++i, ++at) {
      if (at >= text.size()) return false;
      const char c = text[at];
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return false;
    }
  }
  return at == text.size();
}

}  // namespace plax
