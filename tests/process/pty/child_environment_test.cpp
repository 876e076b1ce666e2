#include "process/pty/child_environment.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "process/pty/resource_directories.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

struct Assembly {
  EnvironmentMap request;
  EnvironmentMap own{{"PATH", "/usr/bin:/bin"}};
  std::vector<PipelineStep> pipeline;
  LaunchSpec spec = ShellCommandLaunch{"true"};
  bool dark = true;

  EnvironmentMap run() const {
    return assemble_child_environment({request, "/", 120, 40, dark, pipeline, spec, own});
  }
};

TEST(ChildEnvironment, SetsTerminalColourAndSizeVariables) {
  Assembly assembly;
  auto child = assembly.run();
  EXPECT_EQ(child["PATH"], "/usr/bin:/bin");
  EXPECT_EQ(child["TERM"], "xterm-256color");
  EXPECT_FALSE(child.contains("TERMINFO"));
  EXPECT_EQ(child["FORCE_COLOR"], "3");
  EXPECT_EQ(child["COLORTERM"], "truecolor");
  EXPECT_EQ(child["COLUMNS"], "120");
  EXPECT_EQ(child["LINES"], "40");
  EXPECT_EQ(child["TERM_PROGRAM"], "plax");
  EXPECT_EQ(child["TERM_PROGRAM_VERSION"], "0.12.5");
  EXPECT_EQ(child["COLORFGBG"], "15;0");
  assembly.dark = false;
  EXPECT_EQ(assembly.run()["COLORFGBG"], "0;15");
}

TEST(ChildEnvironment, RequestOverridesAllButTerminalIdentity) {
  Assembly assembly;
  assembly.request = {{"PATH", "/req"},         {"COLUMNS", "7"}, {"TERM", "dumb"},
                      {"TERMINFO", "/x"},       {"FOO", "bar"},   {"TERM_PROGRAM", "other"},
                      {"PLAX_PROCESS_ID", "12"}};
  auto child = assembly.run();
  EXPECT_EQ(child["PATH"], "/req");
  EXPECT_EQ(child["COLUMNS"], "7");
  EXPECT_EQ(child["TERM"], "xterm-256color");
  EXPECT_FALSE(child.contains("TERMINFO"));
  EXPECT_EQ(child["TERM_PROGRAM"], "plax");
  EXPECT_EQ(child["FOO"], "bar");
  EXPECT_EQ(child["PLAX_PROCESS_ID"], "12");
}

TEST(ChildEnvironment, NoColorDropsForceColorUnlessTheRequestSetsBoth) {
  Assembly assembly;
  assembly.request = {{"NO_COLOR", "1"}};
  EXPECT_FALSE(assembly.run().contains("FORCE_COLOR"));
  assembly.request = {{"NO_COLOR", "1"}, {"FORCE_COLOR", "1"}};
  EXPECT_EQ(assembly.run()["FORCE_COLOR"], "1");
}

TEST(ChildEnvironment, InternalKeysNeverReachTheChild) {
  const EnvironmentMap internal = {{"TARNWICK_AGENT_EXECUTION_SHELL", "bash"},
                                   {"__PLAX_INTERNAL_COMPATIBILITY_WRAPPERS_ENABLED", "1"},
                                   {"__PLAX_ANYTHING", "x"},
                                   {"PLAX_COMPAT_REAL_SSH", "/usr/bin/ssh"},
                                   {"PLAX_COMPAT_WHATEVER", "y"}};
  Assembly assembly;
  assembly.request = internal;
  assembly.request["KEEP"] = "1";
  auto child = assembly.run();
  for (const auto& [name, value] : internal) EXPECT_FALSE(child.contains(name)) << name;
  EXPECT_TRUE(child.contains("KEEP"));

  // The host's own environment is the child's starting environment: its internal
  // keys are left out of the final block too.
  EnvironmentMap starting = internal;
  starting["HOME"] = "/home/me";
  auto block = child_environment_block(starting, child);
  for (const auto& entry : block) {
    EXPECT_FALSE(is_internal_environment_key(entry.substr(0, entry.find('=')))) << entry;
  }
  EXPECT_NE(std::ranges::find(block, "HOME=/home/me"), block.end());
  EXPECT_NE(std::ranges::find(block, "KEEP=1"), block.end());
}

TEST(ChildEnvironment, BlockLetsTheChildMapWinAndDropsUnwritableEntries) {
  auto block = child_environment_block({{"A", "old"}, {"B", "b"}, {"X=Y", "z"}},
                                       {{"A", "new"}, {"C", std::string("c\0d", 3)}});
  EXPECT_EQ(block, (std::vector<std::string>{"B=b", "A=new"}));
}

TEST(ChildEnvironment, MixedCaseWslenvTakesTheNameThatSortsFirst) {
  Assembly assembly;
  assembly.own["WSLENV"] = "OWN";
  assembly.request = {{"Wslenv", "first"}, {"wslenv", "second"}};
  auto child = assembly.run();
  EXPECT_EQ(child["WSLENV"], "first");
  EXPECT_FALSE(child.contains("Wslenv"));
  EXPECT_FALSE(child.contains("wslenv"));
}

TEST(ChildEnvironment, WslLaunchesForwardTerminfoAndProcessIds) {
  // The binding is process-wide and final: one fixed folder per test process.
  const auto resources =
      std::filesystem::temp_directory_path() / ("plax-pty-resources-" + std::to_string(::getpid()));
  std::filesystem::create_directories(resources / "terminfo" / "78");
  std::ofstream(resources / "terminfo" / "78" / "xterm-ghostty") << "entry";
  ASSERT_TRUE(bind_resource_directories({resources}).has_value());
  ASSERT_TRUE(bind_resource_directories({resources}).has_value());
  auto different = bind_resource_directories({"/elsewhere"});
  ASSERT_FALSE(different.has_value());
  EXPECT_EQ(different.error(), "resource directories already bound to a different configuration");

  Assembly assembly;
  assembly.request = {{"WSLENV", "TERMINFO/wu:FOO"},
                      {"PLAX_PROCESS_ID", "1"},
                      {"PLAX_PROJECT_ID", "2"},
                      {"PLAX_PROCESS_KIND", "terminal"}};
  assembly.spec = TerminalShellLaunch{"wsl.exe -d Debian"};
  auto child = assembly.run();
  EXPECT_EQ(child["TERM"], "xterm-ghostty");
  EXPECT_EQ(child["TERMINFO"], (resources / "terminfo").string());
  EXPECT_EQ(child["WSLENV"], "TERMINFO/up:FOO:PLAX_PROCESS_ID:PLAX_PROJECT_ID:PLAX_PROCESS_KIND");

  // A command through a WSL execution shell is not forwarded.
  assembly.spec = ShellCommandLaunch{"ls"};
  EXPECT_EQ(assembly.run()["WSLENV"], "TERMINFO/wu:FOO");

  assembly.request = {{"PLAX_PROCESS_ID", "1"}};
  assembly.own.erase("WSLENV");
  assembly.spec = StructuredLaunch{"/usr/bin/wsl", {}, std::nullopt};
  EXPECT_EQ(assembly.run()["WSLENV"], "TERMINFO/p:PLAX_PROCESS_ID");
  std::filesystem::remove_all(resources);
}

}  // namespace
}  // namespace plax
