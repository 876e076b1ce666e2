#include "process/attention/config/agent_config_dirs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>

#include <map>

#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

using Paths = std::vector<std::filesystem::path>;
using Vars = std::map<std::string, std::string>;

OwnEnvironment own(Vars vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

AgentProcessEnvironment agent(std::vector<std::string> entries,
                              std::optional<std::filesystem::path> cwd = std::nullopt) {
  return {std::move(entries), std::move(cwd)};
}

TEST(ClaudeConfigDirs, TheAgentsFolderComesFirstThenThisProgramsOwn) {
  struct Case {
    const char* name;
    std::optional<AgentProcessEnvironment> agent;
    Vars own;
    Paths expected;
  };
  const Case cases[] = {
      {"agent config dir, own home",
       agent({"HOME=/home/a", "CLAUDE_CONFIG_DIR=/cfg/a"}),
       {{"HOME", "/home/me"}},
       {"/cfg/a", "/home/me/.claude"}},
      {"relative agent config dir against its working folder",
       agent({"CLAUDE_CONFIG_DIR=conf"}, "/work/p"),
       {},
       {"/work/p/conf"}},
      {"relative agent config dir without a working folder adds nothing, home not consulted",
       agent({"CLAUDE_CONFIG_DIR=conf", "HOME=/home/a"}),
       {},
       {}},
      {"empty agent config dir falls back to its home",
       agent({"CLAUDE_CONFIG_DIR=", "HOME=/home/a"}),
       {},
       {"/home/a/.claude"}},
      {"agent profile when it has no home", agent({"USERPROFILE=/u/a"}), {}, {"/u/a/.claude"}},
      {"relative own config dir is ignored and own home not used",
       std::nullopt,
       {{"CLAUDE_CONFIG_DIR", "conf"}, {"HOME", "/home/me"}},
       {}},
      {"own absolute config dir",
       std::nullopt,
       {{"CLAUDE_CONFIG_DIR", "/cfg/me"}, {"HOME", "/home/me"}},
       {"/cfg/me"}},
      {"own profile", std::nullopt, {{"HOME", ""}, {"USERPROFILE", "/u/me"}}, {"/u/me/.claude"}},
      {"the same folder twice in a row once",
       agent({"HOME=/home/me"}),
       {{"HOME", "/home/me/"}},
       {"/home/me/.claude"}},
      {"names compare exactly", agent({"home=/home/a", "HOME=/home/b"}), {}, {"/home/b/.claude"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claude_config_dirs(c.agent ? &*c.agent : nullptr, own(c.own)), c.expected) << c.name;
  }
}

TEST(CodexHomeDirs, AbsoluteFoldersInOrderWithoutRepeats) {
  struct Case {
    const char* name;
    std::optional<AgentProcessEnvironment> agent;
    Vars own;
    Paths expected;
  };
  const Case cases[] = {
      {"all four",
       agent({"CODEX_HOME=/ca", "HOME=/ha"}),
       {{"CODEX_HOME", "/cm"}, {"HOME", "/hm"}},
       {"/ca", "/cm", "/hm/.codex"}},
      {"empty agent CODEX_HOME falls back to its home",
       agent({"CODEX_HOME=", "HOME=/ha"}),
       {},
       {"/ha/.codex"}},
      {"relative CODEX_HOME is dropped",
       agent({"CODEX_HOME=rel"}),
       {{"HOME", "/hm"}},
       {"/hm/.codex"}},
      {"no agent", std::nullopt, {{"HOME", "/hm"}}, {"/hm/.codex"}},
      {"repeats in a row go", agent({"HOME=/hm"}), {{"HOME", "/hm"}}, {"/hm/.codex"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codex_home_dirs(c.agent ? &*c.agent : nullptr, own(c.own)), c.expected) << c.name;
  }
}

TEST(AgentProcessEnvironment, ReadsTheEnvironmentAndWorkingFolderOfARunningProcess) {
  test::TempDir dir;
  platform::ChildCommand command;
  // The shell stays the process (sleep runs as its child); its first line says it has started.
  command.program = "/bin/sh";
  command.args = {"-c", "echo ready; sleep 30"};
  command.stdout_mode = platform::StdioMode::Pipe;
  command.inherit_environment = false;
  command.env = {{"CLAUDE_CONFIG_DIR", "conf"}, {"CODEX_HOME", "/codex/a"}, {"EMPTY", ""}};
  command.working_dir = dir.path().string();
  auto child = platform::ChildProcess::spawn(command);
  ASSERT_TRUE(child) << child.error().display();
  const platform::UniqueFd out = child->take_stdout();
  char first = 0;
  ASSERT_EQ(::read(out.get(), &first, 1), 1);

  const auto environment = process_environment(child->pid());
  ASSERT_TRUE(environment);
  EXPECT_EQ(environment->working_dir, std::filesystem::canonical(dir.path()));
  EXPECT_EQ(lookup_environment_entry(environment->entries, "CODEX_HOME"), "/codex/a");
  EXPECT_EQ(lookup_environment_entry(environment->entries, "EMPTY"), "");
  EXPECT_EQ(lookup_environment_entry(environment->entries, "HOME"), std::nullopt);
  EXPECT_EQ(claude_config_dirs(&*environment, own({})),
            Paths{std::filesystem::canonical(dir.path()) / "conf"});
  EXPECT_EQ(codex_home_dirs(child->pid()).front(), "/codex/a");
  (void)child->terminate_group_and_reap(std::chrono::milliseconds(100));

  EXPECT_EQ(process_environment(-1), std::nullopt);
}

TEST(AgentProcessEnvironment, EntriesThatAreNotUtf8AreSkipped) {
  const std::vector<std::string> entries{"HOME=\xff/bad", "HOME=/good", "X"};
  EXPECT_EQ(lookup_environment_entry(entries, "HOME"), "/good");
  EXPECT_EQ(lookup_environment_entry(entries, "X"), std::nullopt);
}

}  // namespace
}  // namespace plax
