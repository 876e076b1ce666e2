#include "vt/siphash13.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace plax::vt {
namespace {

SipKey reference_key() {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return SipKey::from_bytes(bytes);
}

std::vector<std::uint8_t> counting_message(std::size_t length) {
  std::vector<std::uint8_t> m(length);
  for (std::size_t i = 0; i < length; ++i) m[i] = static_cast<std::uint8_t>(i);
  return m;
}

struct Vector {
  std::size_t length;
  std::uint64_t hash;
};

// Published SipHash-2-4 vectors (key 00..0f, message 00..len-1). They check the shared round
// function, message padding and finalisation that SipHash-1-3 uses with other round counts.
TEST(SipHash, ReferenceVectors24) {
  const Vector vectors[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {2, 0x0d6c8009d9a94f5aULL},
      {3, 0x85676696d7fb7e2dULL}, {4, 0xcf2794e0277187b7ULL},  {5, 0x18765564cd99a68dULL},
      {6, 0xcbc9466e58fee3ceULL}, {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},
      {9, 0x9e0082df0ba9e4b0ULL}, {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(siphash24(counting_message(v.length), reference_key()), v.hash) << v.length;
  }
}

// SipHash-1-3: the published empty-message vector, then values of the same core across the
// block boundaries (lengths 7, 8, 9, 15, 63).
TEST(SipHash, Vectors13) {
  const Vector vectors[] = {
      {0, 0xabac0158050fc4dcULL},  {1, 0xc9f49bf37d57ca93ULL}, {7, 0xd3927d989bb11140ULL},
      {8, 0x369095118d299a8eULL},  {9, 0x25a48eb36c063de4ULL}, {15, 0xd320d86d2a519956ULL},
      {63, 0x9d199062b7bbb3a8ULL},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(siphash13(counting_message(v.length), reference_key()), v.hash) << v.length;
  }
}

TEST(SipHash, StreamingEqualsOneShotForEverySplit) {
  const auto message = counting_message(40);
  const std::uint64_t whole = siphash13(message);
  for (std::size_t a = 0; a <= message.size(); ++a) {
    for (std::size_t b = a; b <= message.size(); b += 3) {
      SipHasher13 hasher;
      hasher.write(std::span(message).subspan(0, a));
      hasher.write(std::span(message).subspan(a, b - a));
      hasher.write(std::span(message).subspan(b));
      ASSERT_EQ(hasher.finish(), whole) << a << "," << b;
    }
  }
}

TEST(SipHash, TypedWritesAreLittleEndianBytes) {
  SipHasher13 typed;
  typed.write_u8(1);
  typed.write_u64_le(0x0807060504030201ULL);
  const std::uint8_t bytes[] = {1, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(typed.finish(), siphash13(bytes));
  // finish() leaves the hasher usable.
  typed.write_u8(0xFF);
  const std::uint8_t longer[] = {1, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
  EXPECT_EQ(typed.finish(), siphash13(longer));
}

TEST(SipHash, ZeroKeyDiffersFromReferenceKey) {
  const std::uint8_t blank_row[] = {0x00, 0xFF};
  const std::uint8_t wrapped_blank_row[] = {0x01, 0xFF};
  EXPECT_NE(siphash13(blank_row), siphash13(wrapped_blank_row));
  EXPECT_NE(siphash13(blank_row), siphash13(blank_row, reference_key()));
}

}  // namespace
}  // namespace plax::vt
