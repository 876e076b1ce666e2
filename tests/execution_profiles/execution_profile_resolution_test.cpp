#include "execution_profiles/execution_profile_resolution.hpp"

#include <map>

#include <gtest/gtest.h>

#include "db/settings_store.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

using Source = ProjectExecutionProfileSource;

ProjectExecutionProfile select(std::string_view path, std::optional<std::string> id,
                               std::string_view mode,
                               std::map<std::string, std::string, std::less<>> settings = {}) {
  return resolve_execution_profile_selection(
      path, id, mode, [&](std::string_view key) -> std::optional<std::string> {
        auto found = settings.find(key);
        if (found == settings.end()) return std::nullopt;
        return found->second;
      });
}

TEST(ResolveProjectExecutionProfile, ExplicitChoiceThenWslFolderThenUserDefaults) {
  const std::string wsl_path = R"(\\wsl.localhost\Ubuntu\src\app)";
  struct Case {
    std::string path;
    std::optional<std::string> id;
    std::string mode;
    std::map<std::string, std::string, std::less<>> settings;
    ProjectExecutionProfile expected;
  };
  const Case cases[] = {
      {"/src",
       " windows:cmd ",
       "manual",
       {},
       {"windows:cmd", Source::Manual, "windows:cmd", Source::Manual}},
      {wsl_path, "custom-1", " auto ", {}, {"custom-1", Source::Auto, "custom-1", Source::Auto}},
      // In "inherit" the stored id is shown but does not decide.
      {"/src",
       "windows:cmd",
       "inherit",
       {},
       {"windows:cmd", Source::Inherit, "system", Source::Inherit}},
      {"/src", std::nullopt, "auto", {}, {std::nullopt, Source::Auto, "system", Source::Inherit}},
      {wsl_path,
       "  ",
       "manual",
       {{"default_execution_profile", "windows:cmd"}},
       {std::nullopt, Source::Manual, "wsl:Ubuntu", Source::Auto}},
      {"/src",
       std::nullopt,
       "bogus",
       {{"default_execution_profile", "wsl:default"}, {"default_terminal_shell_profile", "pwsh"}},
       {std::nullopt, Source::Inherit, "windows:powershell-7", Source::Inherit}},
      {"/src",
       std::nullopt,
       "",
       {{"default_terminal_shell_profile", " zsh "}},
       {std::nullopt, Source::Inherit, "local:zsh", Source::Inherit}},
      {"/src",
       std::nullopt,
       "",
       {{"default_terminal_shell_profile", "wsl-ubuntu"}, {"default_terminal_shell", "fish"}},
       {std::nullopt, Source::Inherit, "legacy-default", Source::Inherit}},
      {"/src",
       std::nullopt,
       "",
       {{"default_execution_profile", " mine "}},
       {std::nullopt, Source::Inherit, "mine", Source::Inherit}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select(c.path, c.id, c.mode, c.settings), c.expected) << c.path << " " << c.mode;
  }
  EXPECT_EQ(
      to_json(select("/src", std::nullopt, "")).dump(),
      R"({"profileId":null,"source":"inherit","resolvedProfileId":"system","resolvedSource":"inherit"})");
}

TEST(ResolveProjectExecutionProfile, ReadsDefaultsFromTheSettingsTable) {
  test::TestDatabase db;
  ASSERT_TRUE(set_setting(db.handle(), "default_execution_profile", "windows:cmd").has_value());
  StoredProject project;
  project.path = "/home/me/app";
  project.execution_profile_source = "inherit";
  EXPECT_EQ(resolve_project_execution_profile(db.handle(), project).resolvedProfileId,
            "windows:cmd");
  ProcessDatabase unopened;
  EXPECT_EQ(resolve_project_execution_profile(unopened, project).resolvedProfileId, "system");
}

TEST(LookupExecutionProfile, DistinguishesCatalogueFallbackMissingAndUnknown) {
  test::TestDatabase db;
  auto system = lookup_execution_profile(db.handle(), " system ");
  ASSERT_TRUE(system.has_value());
  EXPECT_EQ(system->kind, ExecutionProfileLookup::Kind::Catalogue);
  EXPECT_TRUE(system->profile->available);

  auto git = lookup_execution_profile(db.handle(), "windows:git-bash");
  ASSERT_TRUE(git.has_value());
  EXPECT_EQ(git->kind, ExecutionProfileLookup::Kind::MissingBuiltin);
  EXPECT_EQ(git->missing_id, "windows:git-bash");
  EXPECT_EQ(git->missing_shell_kind, ExecutionShellKind::GitBash);

  auto wsl = lookup_execution_profile(db.handle(), "wsl");
  ASSERT_TRUE(wsl.has_value());
  EXPECT_EQ(wsl->kind, ExecutionProfileLookup::Kind::WslFallback);
  EXPECT_EQ(wsl->profile->id, "wsl:default");
  EXPECT_EQ(wsl->profile->name, "WSL default");
  EXPECT_TRUE(wsl->profile->args.empty());

  auto ubuntu = lookup_execution_profile(db.handle(), "wsl:Ubuntu");
  ASSERT_TRUE(ubuntu.has_value());
  EXPECT_EQ(ubuntu->kind, ExecutionProfileLookup::Kind::WslFallback);
  EXPECT_EQ(ubuntu->profile->name, "Ubuntu (WSL)");
  EXPECT_EQ(ubuntu->profile->args, (std::vector<std::string>{"--distribution", "Ubuntu"}));
  EXPECT_EQ(ubuntu->profile->wslDistro, "Ubuntu");
  EXPECT_EQ(ubuntu->profile->envKey, "wsl:Ubuntu");
  EXPECT_FALSE(ubuntu->profile->available);

  for (const char* unknown : {"wsl:a/b", "wsl: x", "local:zsh", "nothing"}) {
    auto lookup = lookup_execution_profile(db.handle(), unknown);
    ASSERT_TRUE(lookup.has_value());
    EXPECT_EQ(lookup->kind, ExecutionProfileLookup::Kind::NotFound) << unknown;
  }
}

TEST(LookupExecutionProfile, FindsCustomProfilesAndReportsUnreadableSettings) {
  test::TestDatabase db;
  ASSERT_TRUE(set_setting(db.handle(), "terminal_shell_custom_profiles",
                          R"([{"id":"sh","name":"Plain sh","command":"/bin/sh -l"}])")
                  .has_value());
  auto custom = lookup_execution_profile(db.handle(), "sh");
  ASSERT_TRUE(custom.has_value());
  ASSERT_EQ(custom->kind, ExecutionProfileLookup::Kind::Catalogue);
  EXPECT_EQ(custom->profile->command, "/bin/sh");
  EXPECT_EQ(custom->profile->args, std::vector<std::string>{"-l"});
  EXPECT_TRUE(custom->profile->available);

  ASSERT_TRUE(set_setting(db.handle(), "terminal_shell_hidden_profile_ids", "null").has_value());
  auto failed = lookup_execution_profile(db.handle(), "sh");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(),
            "Failed to read execution profiles: Invalid setting terminal_shell_hidden_profile_ids: "
            "invalid type: null, expected a sequence");
}

}  // namespace
}  // namespace plax
