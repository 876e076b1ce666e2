#include "vt/siphash13.hpp"

#include <bit>

namespace plax::vt {

namespace {

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

void sip_round(std::array<std::uint64_t, 4>& v) noexcept {
  v[0] += v[1];
  v[1] = std::rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = std::rotl(v[0], 32);
  v[2] += v[3];
  v[3] = std::rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = std::rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = std::rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = std::rotl(v[2], 32);
}

}  // namespace

SipKey SipKey::from_bytes(std::span<const std::uint8_t, 16> bytes) noexcept {
  return {load_le(bytes.data(), 8), load_le(bytes.data() + 8, 8)};
}

template <int C, int D>
SipHasher<C, D>::SipHasher(SipKey key) noexcept {
  v_[0] = key.k0 ^ 0x736f6d6570736575ULL;
  v_[1] = key.k1 ^ 0x646f72616e646f6dULL;
  v_[2] = key.k0 ^ 0x6c7967656e657261ULL;
  v_[3] = key.k1 ^ 0x7465646279746573ULL;
}

template <int C, int D>
void SipHasher<C, D>::compress(std::uint64_t block) noexcept {
  v_[3] ^= block;
  for (int i = 0; i < C; ++i) sip_round(v_);
  v_[0] ^= block;
}

template <int C, int D>
void SipHasher<C, D>::write(std::span<const std::uint8_t> bytes) noexcept {
  length_ += bytes.size();
  std::size_t i = 0;
  if (tail_size_ != 0) {
    while (i < bytes.size() && tail_size_ < 8) {
      tail_ |= std::uint64_t{bytes[i++]} << (8 * tail_size_++);
    }
    if (tail_size_ < 8) return;
    compress(tail_);
    tail_ = 0;
    tail_size_ = 0;
  }
  for (; i + 8 <= bytes.size(); i += 8) compress(load_le(bytes.data() + i, 8));
  tail_size_ = bytes.size() - i;
  tail_ = load_le(bytes.data() + i, tail_size_);
}

template <int C, int D>
void SipHasher<C, D>::write_u64_le(std::uint64_t value) noexcept {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  write(bytes);
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const noexcept {
  SipHasher copy = *this;
  const std::uint64_t last = copy.tail_ | ((copy.length_ & 0xFF) << 56);
  copy.compress(last);
  copy.v_[2] ^= 0xFF;
  for (int i = 0; i < D; ++i) sip_round(copy.v_);
  return copy.v_[0] ^ copy.v_[1] ^ copy.v_[2] ^ copy.v_[3];
}

template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, SipKey key) noexcept {
  SipHasher13 hasher(key);
  hasher.write(bytes);
  return hasher.finish();
}

std::uint64_t siphash24(std::span<const std::uint8_t> bytes, SipKey key) noexcept {
  SipHasher24 hasher(key);
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace plax::vt
