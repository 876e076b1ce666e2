#include "execution_profiles/project_execution_context.hpp"

#include <gtest/gtest.h>

#include "db/settings_store.hpp"
#include "execution_profiles/env_pipeline_steps.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

using test::ScopedEnv;
using test::TestDatabase;

ExecutionProfile wsl_profile(std::string env_key) {
  ExecutionProfile profile;
  profile.id = "wsl:Ubuntu";
  profile.envKey = std::move(env_key);
  profile.environmentKind = ExecutionEnvironmentKind::Wsl;
  return profile;
}

class ProjectExecutionContext : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec("INSERT INTO projects (id, name, path) VALUES (1, 'app', 'C:\\src\\app');");
  }
  void add_root(const std::string& target, const std::string& visible_sql) {
    db.exec(
        "INSERT INTO project_environment_roots (project_id, env_key, target_root, "
        "host_visible_root) VALUES (1, 'wsl:Ubuntu', '" +
        target + "', " + visible_sql + ");");
  }
  std::expected<ProjectExecutionLocation, ExecutionProfileError> resolve(
      std::string_view path, const ExecutionProfile& profile = wsl_profile("wsl:Ubuntu")) {
    return resolve_project_execution_context(db.handle(), 1, profile, path);
  }

  TestDatabase db;
};

TEST_F(ProjectExecutionContext, HostProfilesKeepTheProjectPath) {
  ExecutionProfile cmd;
  cmd.environmentKind = ExecutionEnvironmentKind::Windows;
  EXPECT_EQ(resolve("", cmd), ProjectExecutionLocation(HostPath{""}));
  EXPECT_EQ(resolve("C:\\src\\app", cmd), ProjectExecutionLocation(HostPath{"C:\\src\\app"}));
}

TEST_F(ProjectExecutionContext, WslPathsMapDirectly) {
  EXPECT_EQ(resolve(R"(\\wsl.localhost\Ubuntu\src\app)"),
            ProjectExecutionLocation(WslPath{"/src/app"}));
  auto blank = resolve("/x", wsl_profile("  "));
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().display(),
            "WSL execution profile 'wsl:Ubuntu' is missing an environment key");
}

TEST_F(ProjectExecutionContext, HostFoldersNeedAConfiguredRoot) {
  auto refused = resolve("C:\\src\\app");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error().display(),
      "Project path is not valid for WSL profile 'wsl:Ubuntu': 'C:\\src\\app' is a Windows host "
      "path. Choose a WSL path or configure a WSL execution root.");

  add_root("/home/me/app", "NULL");
  EXPECT_EQ(resolve("C:\\src\\app"), ProjectExecutionLocation(WslPath{"/home/me/app"}));
}

TEST_F(ProjectExecutionContext, ARootAppliesOnlyToItsHostFolder) {
  add_root(R"(\\wsl$\Ubuntu\home\me\app)", "'c:/SRC/app/'");
  EXPECT_EQ(resolve("C:\\src\\app"), ProjectExecutionLocation(WslPath{"/home/me/app"}));
  auto other = resolve("D:\\other");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().kind(), ExecutionProfileError::Kind::InvalidProjectPath);
  EXPECT_NE(other.error().message().find("'D:\\other' is a Windows host path"), std::string::npos);
}

TEST_F(ProjectExecutionContext, AnInvalidRootIsReported) {
  add_root("C:\\x", "NULL");
  auto refused = resolve("C:\\src\\app");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "configured WSL execution root 'C:\\x' is invalid: 'C:\\x' is a Windows host path. "
            "Choose a WSL path or configure a WSL execution root.");
}

TEST_F(ProjectExecutionContext, RootReadsFailWithoutAConnection) {
  ProcessDatabase unopened;
  auto refused = resolve_project_execution_context(unopened, 7, wsl_profile("wsl:Ubuntu"), "C:\\x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "Failed to read project 7: Process database not initialized");

  add_root("/r", "NULL");
  auto root = get_project_environment_root(db.handle(), 1, "  wsl:Ubuntu ");
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(root->has_value());
  EXPECT_EQ((*root)->root_kind, "wsl_absolute");
  EXPECT_EQ((*root)->source, "explicit");
  EXPECT_EQ(get_project_environment_root(db.handle(), 1, "wsl:Other")->has_value(), false);
}

TEST_F(ProjectExecutionContext, LoadsTheProjectsProfile) {
  auto loaded = load_project_execution_profile(db.handle(), 1);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->project_path, "C:\\src\\app");
  EXPECT_EQ(loaded->selection.resolvedProfileId, "system");
  EXPECT_EQ(loaded->profile.kind, ExecutionProfileLookup::Kind::Catalogue);

  EXPECT_EQ(load_project_execution_profile(db.handle(), 99).error().display(),
            "Project 99 was not found");
  ASSERT_TRUE(set_setting(db.handle(), "default_terminal_shell_profile", "zsh").has_value());
  EXPECT_EQ(load_project_execution_profile(db.handle(), 1).error().display(),
            "Execution profile 'local:zsh' was not found");
}

TEST(EnvPipelineSteps, SwitchAcceptsOnlyOneOrTrue) {
  struct Case {
    const char* value;
    bool on;
  };
  for (const Case& c : {Case{" TRUE ", true}, Case{"1", true}, Case{"0", false}, Case{"yes", false},
                        Case{"", false}, Case{nullptr, false}}) {
    ScopedEnv env("PLAX_ENABLE_ENV_PIPELINE", c.value);
    EXPECT_EQ(env_pipeline_enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(EnvPipelineSteps, StepsComeInPositionOrderAndUnknownTypesFailTheRead) {
  TestDatabase db;
  db.exec(
      "INSERT INTO projects (id, name, path) VALUES (1, 'app', '/app');"
      "INSERT INTO project_pipeline_steps (project_id, position, step_type, config) VALUES "
      "(1, 2000, 'venv', NULL), (1, 0, 'direnv', '{\"allow\":true}'), (1, 1000, 'onepassword', "
      "'x');");
  auto steps = load_project_pipeline_steps(db.handle(), 1);
  ASSERT_TRUE(steps.has_value()) << steps.error().display();
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].stepType, PipelineStepType::Direnv);
  EXPECT_EQ((*steps)[1].stepType, PipelineStepType::Onepassword);
  EXPECT_EQ((*steps)[2].config, std::nullopt);
  EXPECT_EQ(to_json((*steps)[2]).dump(),
            R"({"id":1,"projectId":1,"position":2000,"stepType":"venv","config":null})");
  EXPECT_TRUE(load_project_pipeline_steps(db.handle(), 2)->empty());

  db.exec(
      "INSERT INTO project_pipeline_steps (project_id, position, step_type) VALUES (1, 3000, "
      "'Nix');");
  auto failed = load_project_pipeline_steps(db.handle(), 1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "Database error: Unknown step type: Nix");
}

}  // namespace
}  // namespace plax
