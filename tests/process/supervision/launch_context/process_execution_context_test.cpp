#include "process/supervision/launch_context/process_execution_context.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

TEST(ResolveLaunchWorkingDir, OnlyProcessesDeclaredInPlaxYmlAreHeldInsideTheProject) {
  test::TempDir dir;
  const fs::path project = fs::canonical(dir.path());
  fs::create_directories(project / "sub");
  const std::string path = project.string();
  EXPECT_EQ(resolve_launch_working_dir(path, std::nullopt, false), project);
  EXPECT_EQ(resolve_launch_working_dir(path, std::string("sub"), false), project / "sub");
  EXPECT_EQ(resolve_launch_working_dir(path, std::string("/srv/x"), false), fs::path("/srv/x"));
  EXPECT_EQ(resolve_launch_working_dir(path, std::string("sub"), true), project / "sub");
  auto refused = resolve_launch_working_dir(path, std::string("/srv/x"), true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Repo-controlled working_dir '/srv/x' must stay within project root '" + path + "'");
}

TEST(LoadLaunchPipeline, TheSwitchDecidesWhetherTheDatabaseIsReadAndStrictnessWhatAFailureDoes) {
  ProcessDatabase unopened;
  {
    test::ScopedEnv off("PLAX_ENABLE_ENV_PIPELINE", nullptr);
    auto steps = load_launch_pipeline(unopened, 1, PipelineLoading::Strict);
    ASSERT_TRUE(steps.has_value());
    EXPECT_TRUE(steps->empty());
  }
  test::ScopedEnv on("PLAX_ENABLE_ENV_PIPELINE", " TRUE ");
  auto strict = load_launch_pipeline(unopened, 1, PipelineLoading::Strict);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error(),
            "Failed to load environment pipeline: Process database not initialized");
  auto lenient = load_launch_pipeline(unopened, 1, PipelineLoading::Lenient);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_TRUE(lenient->empty());

  test::TestDatabase db;
  db.exec("INSERT INTO projects (id, name, path) VALUES (1, 'app', '/src/app');");
  db.exec(
      "INSERT INTO project_pipeline_steps (project_id, position, step_type) VALUES "
      "(1, 2, 'nvm'), (1, 1, 'direnv');");
  auto steps = load_launch_pipeline(db.handle(), 1, PipelineLoading::Strict);
  ASSERT_TRUE(steps.has_value());
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0].stepType, PipelineStepType::Direnv);
}

TEST(ResolveLaunchExecutionContext, GivesTheProfileFolderAndLocationOrTheProfileError) {
  test::TestDatabase db;
  auto missing = resolve_launch_execution_context(db.handle(), 5);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "Project 5 was not found");

  db.exec("INSERT INTO projects (id, name, path) VALUES (1, 'app', '/src/app');");
  auto context = resolve_launch_execution_context(db.handle(), 1);
  ASSERT_TRUE(context.has_value()) << context.error().display();
  EXPECT_EQ(context->project_folder, "/src/app");
  if (context->profile.environmentKind != ExecutionEnvironmentKind::Wsl) {
    EXPECT_EQ(context->working_location, ProjectExecutionLocation(HostPath{"/src/app"}));
  }
}

}  // namespace
}  // namespace plax
