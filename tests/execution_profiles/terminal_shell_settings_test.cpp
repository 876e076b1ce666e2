#include "execution_profiles/terminal_shell_settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/settings_store.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

using test::TestDatabase;

TEST(TerminalShellSettings, AbsentKeysGiveEmptySettings) {
  TestDatabase db;
  auto settings = load_terminal_shell_settings(db.handle());
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_TRUE(settings->custom_profiles.empty());
  EXPECT_TRUE(settings->hidden_profile_ids.empty());
  EXPECT_EQ(settings->default_execution_profile, std::nullopt);
  EXPECT_EQ(settings->legacy_default_terminal_shell, std::nullopt);
}

TEST(TerminalShellSettings, NormalisesPlainKeysAndParsesTheJsonOnes) {
  TestDatabase db;
  ASSERT_TRUE(set_setting(db.handle(), kDefaultExecutionProfileKey, " \t ").has_value());
  ASSERT_TRUE(set_setting(db.handle(), kDefaultTerminalShellProfileKey, " pwsh\n").has_value());
  ASSERT_TRUE(set_setting(db.handle(), kDefaultTerminalShellKey, "\xC2\xA0zsh -l ").has_value());
  ASSERT_TRUE(
      set_setting(db.handle(), kHiddenProfileIdsKey, R"([" cmd", "wsl", "wsl"])").has_value());
  ASSERT_TRUE(set_setting(db.handle(), kCustomProfilesKey,
                          R"( [{"id":"a","name":"A","command":" fish ","extra":1},
                                {"id":"a","name":"again","command":"sh"}] )")
                  .has_value());
  auto settings = load_terminal_shell_settings(db.handle());
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_EQ(settings->default_execution_profile, std::nullopt);
  EXPECT_EQ(settings->default_terminal_shell_profile, "pwsh");
  EXPECT_EQ(settings->legacy_default_terminal_shell, "zsh -l");
  EXPECT_EQ(settings->hidden_profile_ids, (std::set<std::string>{" cmd", "wsl"}));
  EXPECT_EQ(settings->custom_profiles,
            (std::vector<CustomTerminalShellProfile>{{"a", "A", " fish "}, {"a", "again", "sh"}}));
}

TEST(TerminalShellSettings, InvalidJsonNamesTheKeyAndTheReason) {
  struct Case {
    std::string_view key;
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {kHiddenProfileIdsKey, "{}", "invalid type: map, expected a sequence"},
      {kHiddenProfileIdsKey, "null", "invalid type: null, expected a sequence"},
      {kHiddenProfileIdsKey, "[1]", "invalid type: integer `1`, expected a string"},
      {kCustomProfilesKey, R"([{"id":"a","name":"A"}])", "missing field `command`"},
      {kCustomProfilesKey, "[\"x\"]",
       "invalid type: string \"x\", expected struct CustomTerminalShellProfile"},
      {kCustomProfilesKey, R"([{"id":"a","id":"b","name":"A","command":"c"}])",
       "duplicate field `id`"},
      {kCustomProfilesKey, R"([{"id":"a","name":"A","command":null}])",
       "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    TestDatabase db;
    ASSERT_TRUE(set_setting(db.handle(), c.key, c.value).has_value());
    auto settings = load_terminal_shell_settings(db.handle());
    ASSERT_FALSE(settings.has_value()) << c.value;
    EXPECT_EQ(settings.error(), fmt::format("Invalid setting {}: {}", c.key, c.message));
  }
  // Text after the document is refused; white space around it is not.
  EXPECT_FALSE(parse_hidden_profile_ids("[] x").has_value());
  EXPECT_TRUE(parse_hidden_profile_ids(" \n[]\t").has_value());
  EXPECT_TRUE(parse_custom_profiles(R"([{"id":"a","name":"A","command":"c","x":1,"x":2}])"));
}

TEST(TerminalShellSettings, DatabaseFailuresCarryTheirDisplayText) {
  ProcessDatabase empty;
  auto settings = load_terminal_shell_settings(empty);
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error(), "Process database not initialized");
}

}  // namespace
}  // namespace plax
