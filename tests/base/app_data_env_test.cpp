#include "app_data_env.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace plax {
namespace {

TEST(AppDataDirFromEnv, TakesTheFirstVariableWithValidText) {
  struct Case {
    const char* primary;
    const char* secondary;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"/srv/plax", "/other", "/srv/plax"},
      {nullptr, "/other", "/other"},
      {"", "/other", ""},  // a set variable counts even when empty
      {"/srv/\xff", "/other", "/other"},
      {"/srv/\xff", "/x/\xfe", std::nullopt},
      {"c:\\Work", nullptr, "C:\\Work"},
      {"/mnt/c/work", nullptr, "/mnt/c/work"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    test::ScopedEnv primary("TARNWICK_APP_DATA_DIR", c.primary);
    test::ScopedEnv secondary("TAURI_ENV_TARNWICK_APP_DATA_DIR", c.secondary);
    auto folder = app_data_dir_from_env();
    ASSERT_EQ(folder.has_value(), c.expected.has_value()) << (c.primary ? c.primary : "(unset)");
    if (c.expected) {
      EXPECT_EQ(folder->native(), *c.expected);
    }
  }
}

}  // namespace
}  // namespace plax
