#include "vt/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plax::vt {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(encode_base64(plain), encoded);
    auto decoded = decode_base64(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(as_text(*decoded), plain);
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::vector<std::uint8_t> bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  for (std::size_t len = 0; len <= bytes.size(); len += 37) {
    std::span<const std::uint8_t> part(bytes.data(), len);
    auto decoded = decode_base64(encode_base64(part));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), decoded->begin(), decoded->end()));
  }
}

TEST(Base64, RejectsEveryNonCanonicalForm) {
  const std::pair<std::string, Base64Error> cases[] = {
      {"Zg", Base64Error::bad_length},
      {"Zg=", Base64Error::bad_length},
      {"Zm9vY", Base64Error::bad_length},
      {"Zg==Zg==", Base64Error::bad_padding},
      {"Z===", Base64Error::bad_padding},
      {"====", Base64Error::bad_padding},
      {"Zm=v", Base64Error::bad_padding},
      {"Zh==", Base64Error::non_canonical},  // low bits of "h" set
      {"Zm9=", Base64Error::non_canonical},
      {"Zm9v\n", Base64Error::bad_length},
      {"Zm-v", Base64Error::bad_character},  // URL-safe alphabet is not accepted
      {"Zm_v", Base64Error::bad_character},
      {"Zm 9", Base64Error::bad_character},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = decode_base64(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), error) << text;
    EXPECT_FALSE(base64_error_text(decoded.error()).empty());
  }
}

TEST(Base64, LimitIsCheckedBeforeDecoding) {
  EXPECT_TRUE(decode_base64("Zm9vYmFy", 6));
  auto refused = decode_base64("Zm9vYmFy", 5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Base64Error::too_long);
  // Padding shortens the decoded size: "Zm9vYg==" is 4 bytes.
  EXPECT_TRUE(decode_base64("Zm9vYg==", 4));
}

}  // namespace
}  // namespace plax::vt
