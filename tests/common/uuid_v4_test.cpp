#include "common/uuid_v4.hpp"

#include <gtest/gtest.h>

#include <set>

namespace plax {
namespace {

TEST(UuidV4, FormatsBytesAsLowerCaseHyphenatedText) {
  const std::array<uint8_t, 16> bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x46, 0x77,
                                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(format_uuid(bytes), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(UuidV4, FreshIdsCarryVersionAndVariantAndDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

}  // namespace
}  // namespace plax
