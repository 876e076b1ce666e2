#pragma once

// SipHash with a configurable number of rounds; the terminal model uses SipHash-1-3 with the
// all-zero key for its row and screen hashes. The hashes are compared only within one run of the
// program, so the key carries no secret.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace plax::vt {

/// 128-bit SipHash key as two little-endian 64-bit halves (k0 = bytes 0..7, k1 = bytes 8..15).
struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;

  /// Key from 16 bytes in the reference byte order.
  static SipKey from_bytes(std::span<const std::uint8_t, 16> bytes) noexcept;
};

/// Streaming SipHash-c-d: the result is that of the one-shot hash over all bytes written, however
/// they were split.
template <int CompressionRounds, int FinalizationRounds>
class SipHasher {
 public:
  explicit SipHasher(SipKey key = {}) noexcept;

  void write(std::span<const std::uint8_t> bytes) noexcept;
  void write(std::string_view bytes) noexcept {
    write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  void write_u8(std::uint8_t value) noexcept { write(std::span(&value, 1)); }
  /// Eight bytes, little-endian.
  void write_u64_le(std::uint64_t value) noexcept;

  /// The hash of everything written so far; the hasher can keep being written to.
  std::uint64_t finish() const noexcept;

 private:
  void compress(std::uint64_t block) noexcept;

  std::array<std::uint64_t, 4> v_{};
  std::uint64_t tail_ = 0;     // bytes not yet forming a full block, little-endian
  std::size_t tail_size_ = 0;  // 0..7
  std::uint64_t length_ = 0;   // total bytes written (only the low byte enters the hash)
};

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

/// One-shot SipHash-1-3.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes, SipKey key = {}) noexcept;
/// One-shot SipHash-2-4, the reference parameters.
std::uint64_t siphash24(std::span<const std::uint8_t> bytes, SipKey key = {}) noexcept;

}  // namespace plax::vt
