#pragma once

// Random version-4 UUIDs from the system's random source.

#include <array>
#include <cstdint>
#include <string>

namespace plax {

/// 16 bytes from getrandom with the version-4 and RFC 4122 variant bits set.
std::array<uint8_t, 16> random_uuid_v4_bytes();
/// The 36-character lower-case hyphenated text of the bytes.
std::string format_uuid(const std::array<uint8_t, 16>& bytes);
/// A fresh random UUID as text.
std::string new_uuid_v4();

}  // namespace plax
