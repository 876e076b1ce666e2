#include "process/pty/launch_pipeline.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

PipelineStep step(PipelineStepType type, std::optional<std::string> config = std::nullopt) {
  PipelineStep value;
  value.stepType = type;
  value.config = std::move(config);
  return value;
}

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "";
}

TEST(LaunchPipeline, VirtualEnvironmentIsTheFirstFolderWithAnActivateScript) {
  test::TempDir dir;
  fs::create_directories(dir / ".venv");  // no bin/: not a virtual environment
  touch(dir / "venv" / "bin" / "Activate.ps1");
  touch(dir / "env" / "bin" / "activate");
  EnvironmentMap child{{"PATH", "/usr/bin"}};
  apply_pipeline_environment({step(PipelineStepType::Venv)}, dir.path(), {}, child);
  EXPECT_EQ(child["VIRTUAL_ENV"], (dir / "venv").string());
  EXPECT_EQ(child["PATH"], (dir / "venv" / "bin").string() + ":/usr/bin");
}

TEST(LaunchPipeline, VirtualEnvironmentBinMovesToTheFrontOnce) {
  test::TempDir dir;
  touch(dir / ".venv" / "bin" / "activate");
  const std::string bin = (dir / ".venv" / "bin").string();
  EnvironmentMap child{{"PATH", "/usr/bin:" + bin + "/:" + bin + "::/bin"}};
  apply_pipeline_environment({step(PipelineStepType::Venv)}, dir.path(), {}, child);
  // The empty entry (the current folder) is kept; both old copies of bin/ are gone.
  EXPECT_EQ(child["PATH"], bin + ":/usr/bin::/bin");

  EnvironmentMap without_path;
  apply_pipeline_environment({step(PipelineStepType::Venv)}, dir.path(), {}, without_path);
  EXPECT_EQ(without_path["PATH"], bin);
}

TEST(LaunchPipeline, NoVirtualEnvironmentChangesNothing) {
  test::TempDir dir;
  EnvironmentMap child{{"PATH", "/usr/bin"}};
  apply_pipeline_environment({step(PipelineStepType::Venv)}, dir.path(), {}, child);
  EXPECT_EQ(child, (EnvironmentMap{{"PATH", "/usr/bin"}}));
  EXPECT_TRUE(pipeline_wrappers({step(PipelineStepType::Venv)}, child).warnings.empty());
}

TEST(LaunchPipeline, NodeVersionManagerFolderFallsBackInOrder) {
  struct Case {
    std::optional<std::string> config;
    EnvironmentMap child;
    EnvironmentMap own;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"/cfg", {{"NVM_DIR", "/child"}}, {{"NVM_DIR", "/own"}}, "/cfg"},
      {"", {{"NVM_DIR", ""}}, {{"NVM_DIR", "/own"}}, ""},
      {std::nullopt, {}, {{"NVM_DIR", "/own"}, {"HOME", "/h"}}, "/own"},
      {std::nullopt,
       {{"HOME", "/child-home"}},
       {{"NVM_DIR", ""}, {"HOME", "/h"}},
       "/child-home/.nvm"},
      {std::nullopt, {}, {{"HOME", "/h"}}, "/h/.nvm"},
      {std::nullopt, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EnvironmentMap child = c.child;
    apply_pipeline_environment({step(PipelineStepType::Nvm, c.config)}, "/", c.own, child);
    auto found = child.find("NVM_DIR");
    EXPECT_EQ(found == child.end() ? std::nullopt : std::optional(found->second), c.expected)
        << c.config.value_or("<none>");
  }
}

TEST(LaunchPipeline, WrappersJoinInStepOrderAndSkippedStepsWarn) {
  test::TempDir dir;
  touch(dir / "nvm" / "nvm-exec");
  const std::vector<PipelineStep> steps = {
      step(PipelineStepType::Direnv),
      step(PipelineStepType::Custom, "  uv\trun  "),
      step(PipelineStepType::Nvm),
      step(PipelineStepType::Onepassword),
      step(PipelineStepType::Onepassword, ""),
      step(PipelineStepType::Custom),
  };
  auto wrappers = pipeline_wrappers(steps, {{"NVM_DIR", (dir / "nvm").string()}});
  EXPECT_EQ(wrappers.prefix,
            (std::vector<std::string>{
                "direnv", "exec", ".", "uv", "run", (dir / "nvm" / "nvm-exec").string(), "op",
                "run", "--env-file", ".env", "--", "op", "run", "--env-file", "", "--"}));
  EXPECT_TRUE(wrappers.warnings.empty());

  auto empty = pipeline_wrappers({step(PipelineStepType::Nvm)}, {{"NVM_DIR", ""}});
  EXPECT_TRUE(empty.prefix.empty());
  EXPECT_EQ(empty.warnings,
            std::vector<std::string>{
                "Nvm step skipped: NVM_DIR is empty in the final process environment"});
  auto absent = pipeline_wrappers({step(PipelineStepType::Nvm)}, {});
  EXPECT_EQ(absent.warnings,
            std::vector<std::string>{
                "Nvm step skipped: NVM_DIR is unavailable in the final process environment"});
  auto missing = pipeline_wrappers({step(PipelineStepType::Nvm)}, {{"NVM_DIR", "/nowhere"}});
  EXPECT_EQ(missing.warnings, std::vector<std::string>{"Nvm step skipped: nvm-exec not found at "
                                                       "/nowhere/nvm-exec. Is NVM installed?"});
}

TEST(LaunchPipeline, WarningBannerQuotesSingleQuotes) {
  EXPECT_EQ(pipeline_warning_banner({}), "");
  EXPECT_EQ(pipeline_warning_banner({"it's", "b"}),
            "printf '\\033[33m\\xe2\\x9a\\xa0 Pipeline: it'\\''s\\033[0m\\n' >&2; "
            "printf '\\033[33m\\xe2\\x9a\\xa0 Pipeline: b\\033[0m\\n' >&2");
}

}  // namespace
}  // namespace plax
