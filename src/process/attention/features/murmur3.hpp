#pragma once

// MurmurHash3, x86 32-bit variant: the hash the attention model's feature buckets are made with.

#include <cstdint>
#include <string_view>

namespace plax::attention {

/// MurmurHash3_x86_32 of the bytes with the given seed.
std::uint32_t murmur3_32(std::string_view bytes, std::uint32_t seed = 0) noexcept;

}  // namespace plax::attention
