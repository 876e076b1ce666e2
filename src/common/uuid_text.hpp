#pragma once

// The one textual shape a UUID-form session id may take.

#include <string_view>

namespace plax {

/// True for exactly 36 ASCII characters: 32 hexadecimal digits of either case with hyphens
/// after the 8th, 12th, 16th and 20th digit. No braces, prefix or white space.
bool is_canonical_uuid(std::string_view text) noexcept;

}  // namespace plax
