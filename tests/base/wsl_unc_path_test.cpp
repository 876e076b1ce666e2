#include "wsl_unc_path.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

TEST(WslUncPath, ParsesNetworkPathsAndProfileIds) {
  EXPECT_EQ(parse_wsl_unc_path(R"(\\wsl.localhost\Debian)"),
            (WslUncPath{"Debian", "wsl:Debian", "/"}));
  EXPECT_EQ(parse_wsl_unc_path(R"(\/wsl$/Debian)"), std::nullopt);
  EXPECT_EQ(parse_wsl_unc_path("//other/Debian"), std::nullopt);
  EXPECT_EQ(wsl_distro_from_unc_path(R"(  \\wsl$\ Ubuntu \src)"), "Ubuntu");
  EXPECT_EQ(wsl_distro_from_unc_path(R"(C:\x)"), std::nullopt);
  EXPECT_TRUE(is_wsl_profile_id("wsl"));
  EXPECT_TRUE(is_wsl_profile_id("wsl:default"));
  EXPECT_TRUE(is_wsl_profile_id("wsl-"));
  EXPECT_FALSE(is_wsl_profile_id("wsl2"));
  EXPECT_FALSE(is_wsl_profile_id("windows:cmd"));
}

}  // namespace
}  // namespace plax
