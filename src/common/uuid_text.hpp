#pragma once

// The one test of a UUID written as text.

#include <string_view>

namespace plax {

/// True for exactly 36 ASCII characters: five groups of 8, 4, 4, 4 and 12 hexadecimal digits
/// (either case) joined by "-". No braces, prefix or white space; version and variant digits
/// are not checked.
bool is_canonical_uuid(std::string_view text) noexcept;

}  // namespace plax
