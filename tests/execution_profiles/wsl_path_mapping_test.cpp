#include "execution_profiles/wsl_path_mapping.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

TEST(ResolveWslProjectPath, MapsPathsInsideTheDistribution) {
  struct Case {
    const char* path;
    const char* linux_path;
    bool from_unc;
  };
  const Case cases[] = {
      {R"(\\wsl.localhost\Ubuntu\home\me\proj\)", "/home/me/proj", true},
      {R"(//WSL$/Ubuntu)", "/", true},
      {R"(\\?\UNC\wsl$\Ubuntu\x)", "/x", true},
      {"/home//me/./proj/", "/home/me/./proj", false},
      {"/", "/", false},
      {R"(/a\b)", "/a/b", false},
  };
  for (const auto& c : cases) {
    auto mapped = resolve_wsl_project_path("wsl:Ubuntu", c.path);
    ASSERT_TRUE(mapped.has_value()) << c.path << ": " << mapped.error().display();
    EXPECT_EQ(*mapped, (WslProjectPath{"Ubuntu", "wsl:Ubuntu", c.linux_path, c.from_unc}))
        << c.path;
  }
}

TEST(ResolveWslProjectPath, RefusesEverythingElseWithItsReason) {
  struct Case {
    const char* key;
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {"wsl:Ubuntu", "//wsl$/ubuntu/home",
       "project path belongs to WSL distro 'ubuntu', expected 'Ubuntu'"},
      {"wsl:Ubuntu", R"(\\wsl$\)",
       R"('\\wsl$\' is not a valid WSL UNC path: missing WSL distro component)"},
      {"wsl:Ubuntu", R"(\\wsl$\ Ubuntu\x)",
       R"('\\wsl$\ Ubuntu\x' is not a valid WSL UNC path: missing WSL distro component)"},
      {"wsl:Ubuntu", R"(\\server\share\x)", R"('\\server\share\x' is not a WSL UNC path)"},
      {"wsl:Ubuntu", R"(C:\src\proj)",
       R"('C:\src\proj' is a Windows host path. Choose a WSL path or configure a WSL execution root.)"},
      {"wsl:Ubuntu", R"(\\?\C:\src)",
       R"('C:\src' is a Windows host path. Choose a WSL path or configure a WSL execution root.)"},
      {"wsl:Ubuntu", R"(\src\proj)",
       R"('\src\proj' is a Windows host path. Choose a WSL path or configure a WSL execution root.)"},
      {"wsl:Ubuntu", "src/proj", "'src/proj' is not an absolute WSL path"},
      {"wsl:Ubuntu", "   ", "project path is empty"},
      {"windows", "/x", "'windows' is not a valid WSL environment key"},
      {"wsl:", "/x", "'wsl:' is not a valid WSL environment key"},
      {"wsl: Ubuntu", "/x", "'wsl: Ubuntu' is not a valid WSL environment key"},
      {"wsl:a/b", "/x", "'wsl:a/b' is not a valid WSL environment key"},
      {"WSL:Ubuntu", "/x", "'WSL:Ubuntu' is not a valid WSL environment key"},
  };
  for (const auto& c : cases) {
    auto mapped = resolve_wsl_project_path(c.key, c.path);
    ASSERT_FALSE(mapped.has_value()) << c.path;
    EXPECT_EQ(mapped.error().display(), c.message) << c.path;
  }
}

TEST(ResolveWslProjectPath, OnlySlashesIsALinuxRoot) {
  EXPECT_EQ(resolve_wsl_project_path("wsl:Ubuntu", "//")->linux_path, "/");
}

TEST(HostPathKey, DrivePathsIgnoreCaseAndTrailingSlashes) {
  EXPECT_EQ(host_path_key(R"(C:\Users\Me\Proj\)"), host_path_key("c:/users/me/proj"));
  EXPECT_NE(host_path_key(R"(\\server\Share)"), host_path_key(R"(\\server\share)"));
  EXPECT_EQ(forward_slash_host_path("//"), "/");
  EXPECT_EQ(forward_slash_host_path("a"), "a");
  EXPECT_EQ(forward_slash_host_path(R"(\\?\C:\x\\)"), "C:/x");
  EXPECT_EQ(normalize_linux_path(""), "/");
}

}  // namespace
}  // namespace plax
