#include "common/uuid_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/uuid_v4.hpp"

namespace plax {
namespace {

TEST(CanonicalUuid, AcceptsHexadecimalDigitsOfEitherCase) {
  EXPECT_TRUE(is_canonical_uuid("123e4567-e89b-12d3-a456-426614174000"));
  EXPECT_TRUE(is_canonical_uuid("ABCDEF01-2345-6789-ABCD-EF0123456789"));
  EXPECT_TRUE(is_canonical_uuid("AbCdEf01-2345-6789-aBcD-eF0123456789"));
  // No check of the version or variant digits.
  EXPECT_TRUE(is_canonical_uuid("00000000-0000-0000-0000-000000000000"));
  EXPECT_TRUE(is_canonical_uuid(new_uuid_v4()));
}

TEST(CanonicalUuid, RefusesEveryOtherShape) {
  const std::string nul_inside = std::string("123e4567-e89b-12d3-a456-42661417400") + '\0';
  const char* cases[] = {
      "",
      "-",
      "123e4567e89b12d3a456426614174000",
      "123e4567-e89b-12d3-a456-426614174000-",   // a sixth, empty part
      "123e4567-e89b-12d3-a456-426614174000-0",  // a sixth part
      "123e4567-e89b-12d3-a456426614174000",     // a missing part
      "123e-e89b4567-12d3-a456-426614174000",    // 4-8-4-4-12
      "123e4567-e89b-12d3-a456-42661417400",     // short last group
      "123e4567-e89b-12d3-a456-4266141740000",   // long last group
      "123e4567-e89b-12d3-a456-42661417400g",
      "{123e4567-e89b-12d3-a456-426614174000}",
      " 123e4567-e89b-12d3-a456-426614174000",
      "123e4567-e89b-12d3-a456-426614174000\n",
      "urn:uuid:123e4567-e89b-12d3-a456-426614174000",
      "123e4567-e89b-12d3-a456-4266141740\xc3\xa9",  // right byte length, not ASCII
      "123e4567--e89b-12d3-a456-42661417400",
  };
  for (const char* text : cases) EXPECT_FALSE(is_canonical_uuid(text)) << '"' << text << '"';
  EXPECT_FALSE(is_canonical_uuid(nul_inside));
}

}  // namespace
}  // namespace plax
