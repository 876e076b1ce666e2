#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/uuid_text.hpp"
#include "common/uuid_v4.hpp"

namespace plax {
namespace {

TEST(UuidText, CanonicalFormOnly) {
  struct Case {
    std::string text;
    bool canonical;
  };
  const std::vector<Case> cases = {
      {"0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", true},
      {"0194A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B", true},
      {"0194a1B2-c3D4-7e5F-8A9b-0c1d2E3f4a5B", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"", false},
      {"0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b-", false},
      {"0194a1b2-c3d4-7e5f-8a9b", false},
      {"0194-a1b2c3d4-7e5f-8a9b-0c1d2e3f4a5b", false},
      {"0194a1b2c3d47e5f8a9b0c1d2e3f4a5b", false},
      {"{0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}", false},
      {" 0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", false},
      {"0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b\n", false},
      {"0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5g", false},
      {"0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_canonical_uuid(c.text), c.canonical) << c.text;
  EXPECT_TRUE(is_canonical_uuid(new_uuid_v4()));
}

}  // namespace
}  // namespace plax
