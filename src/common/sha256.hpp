#pragma once

// SHA-256 of a byte string, as raw bytes or as lower-case hex.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plax {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
/// 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace plax
