#include "app_data.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace plax {
namespace {

struct NormalizeCase {
  std::string input;
  std::string expected;
};

TEST(NormalizeWindowsPath, MapsWindowsFormsAndKeepsPosixPaths) {
  const std::vector<NormalizeCase> cases = {
      // Windows drive and backslash spellings are normalised to drive form.
      {"C:\\Users\\dev", "C:\\Users\\dev"},
      {"c:/Users/dev/", "C:\\Users\\dev\\"},
      {"c:", "C:"},
      {"\\c\\Users", "C:\\Users"},
      {"\\mnt\\d", "D:\\"},
      {"\\cygdrive\\e\\work\\proj", "E:\\work\\proj"},
      {"\\mnt\\c\\\\Users\\dev\\", "C:\\Users\\dev"},
      {"\\mnt\\wsl\\x", "\\mnt\\wsl\\x"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"\\", "\\"},
      // POSIX paths name real folders here and are kept exactly.
      {"/home/dev/x", "/home/dev/x"},
      {"/mnt/c/x", "/mnt/c/x"},
      {"/mnt/c//Users///dev/", "/mnt/c//Users///dev/"},
      {"/cygdrive/e/work/proj", "/cygdrive/e/work/proj"},
      {"/c/Users/dev", "/c/Users/dev"},
      {"/", "/"},
      {"relative/dir", "relative/dir"},
      {"relative\\dir", "relative\\dir"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    const std::string once = normalize_windows_path(input).native();
    EXPECT_EQ(once, expected) << "input: " << input;
    EXPECT_EQ(normalize_windows_path(once).native(), once) << "not idempotent for: " << input;
  }
}

TEST(NormalizeWindowsPath, ReplacesInvalidUtf8) {
  EXPECT_EQ(normalize_windows_path("/tmp/a\xff"
                                   "b")
                .native(),
            "/tmp/a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // one replacement for a cut sequence
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xE2\x82\xAC"), "\xE2\x82\xAC");
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
}

TEST(DrivePathFromPosix, NeedsALoneDriveLetter) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"c/Users/dev", "C:\\Users\\dev"},
      {"d", "D:\\"},
      {"c//Users///dev/", "C:\\Users\\dev"},
      {"", std::nullopt},
      {"wsl/x", std::nullopt},
      {"1/x", std::nullopt},
  };
  for (const auto& [rest, expected] : cases) {
    auto result = drive_path_from_posix(rest);
    ASSERT_EQ(result.has_value(), expected.has_value()) << rest;
    if (expected) {
      EXPECT_EQ(result->native(), *expected) << rest;
    }
  }
}

// Sets all five home variables for one case; nullptr unsets a variable.
struct HomeEnv {
  const char* userprofile;
  const char* homedrive;
  const char* homepath;
  const char* home;
};

class HomeFolder : public ::testing::Test {
 protected:
  void set(const HomeEnv& env) {
    vars_.clear();
    vars_.push_back(std::make_unique<test::ScopedEnv>("USERPROFILE", env.userprofile));
    vars_.push_back(std::make_unique<test::ScopedEnv>("HOMEDRIVE", env.homedrive));
    vars_.push_back(std::make_unique<test::ScopedEnv>("HOMEPATH", env.homepath));
    vars_.push_back(std::make_unique<test::ScopedEnv>("HOME", env.home));
  }

 private:
  std::vector<std::unique_ptr<test::ScopedEnv>> vars_;
};

TEST_F(HomeFolder, TakesTheFirstUsableSource) {
  struct Case {
    HomeEnv env;
    std::string home;
    std::string app_data;
  };
  const std::vector<Case> cases = {
      {{nullptr, nullptr, nullptr, "/home/dev"}, "/home/dev", "/home/dev/.config/tarnwick"},
      {{nullptr, nullptr, nullptr, "/home/dev/"}, "/home/dev/", "/home/dev/.config/tarnwick"},
      {{nullptr, nullptr, nullptr, "/c/Users/dev"},
       "/c/Users/dev",
       "/c/Users/dev/.config/tarnwick"},
      {{"C:\\Users\\me", "D:", "\\x", "/home/dev"},
       "C:\\Users\\me",
       "C:\\Users\\me\\.config\\tarnwick"},
      {{"", "C:", "\\Users\\dev", "/home/dev"},
       "C:\\Users\\dev",
       "C:\\Users\\dev\\.config\\tarnwick"},
      {{nullptr, "C:", "", "/home/dev"}, "/home/dev", "/home/dev/.config/tarnwick"},
      {{nullptr, nullptr, "\\Users\\dev", "/home/dev"}, "/home/dev", "/home/dev/.config/tarnwick"},
  };
  for (const auto& c : cases) {
    set(c.env);
    auto home = resolve_home_dir();
    ASSERT_TRUE(home) << c.home;
    EXPECT_EQ(home->native(), c.home);
    auto app_data = default_app_data_dir();
    ASSERT_TRUE(app_data) << c.home;
    EXPECT_EQ(app_data->native(), c.app_data);
  }
}

TEST_F(HomeFolder, FailsWithoutAnySource) {
  set({"", "C:", nullptr, ""});
  EXPECT_EQ(resolve_home_dir().error(), "Failed to resolve home directory for Plax");
  EXPECT_EQ(default_app_data_dir().error(), "Failed to resolve home directory for Plax MCP");
}

TEST(EnvPath, EmptyOrMissingIsNothing) {
  test::ScopedEnv empty("PLAX_TEST_ENV_PATH", "");
  EXPECT_EQ(env_path("PLAX_TEST_ENV_PATH"), std::nullopt);
  test::ScopedEnv unset("PLAX_TEST_ENV_PATH_UNSET", nullptr);
  EXPECT_EQ(env_path("PLAX_TEST_ENV_PATH_UNSET"), std::nullopt);
  test::ScopedEnv drive("PLAX_TEST_ENV_PATH_DRIVE", "c:/work");
  EXPECT_EQ(env_path("PLAX_TEST_ENV_PATH_DRIVE")->native(), "C:\\work");
}

}  // namespace
}  // namespace plax
