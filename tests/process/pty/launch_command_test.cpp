#include "process/pty/launch_command.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

using Words = std::vector<std::string>;

struct CommandCase {
  std::string name;
  LaunchSpec spec;
  std::string shell;
  Words prefix;
  Words expected;  // program first
};

TEST(LaunchCommand, BuildsProgramAndArgumentsForEachKindOfLaunch) {
  const std::vector<CommandCase> cases = {
      {"default shell",
       ShellCommandLaunch{"echo \"a b\""},
       "/bin/sh",
       {},
       {"/bin/sh", "-c", "echo \"a b\""}},
      {"shell with its own arguments",
       ShellCommandLaunch{"ls"},
       "pwsh -NoProfile",
       {},
       {"pwsh", "-NoProfile", "-Command", "ls"}},
      {"cmd keeps the line whole in quotes",
       ShellCommandLaunch{"dir \"x\""},
       "cmd.exe",
       {},
       {"cmd.exe", "/S", "/C", "\"dir \"x\"\""}},
      {"cmd behind a wrapper gets /C",
       ShellCommandLaunch{"dir"},
       "cmd.exe",
       {"direnv", "exec", "."},
       {"direnv", "exec", ".", "cmd.exe", "/C", "dir"}},
      {"wsl shell",
       ShellCommandLaunch{"ls -l"},
       "wsl.exe -d Debian",
       {},
       {"wsl.exe", "-d", "Debian", "--exec", "sh", "-lc", "ls -l"}},
      {"terminal shell", TerminalShellLaunch{"bash -l"}, "/bin/sh", {}, {"bash", "-l"}},
      {"terminal shell behind a wrapper",
       TerminalShellLaunch{"zsh"},
       "/bin/sh",
       {"mise", "exec", "--"},
       {"mise", "exec", "--", "zsh"}},
      {"structured",
       StructuredLaunch{"/usr/bin/env", {"A=1", "sh"}, std::nullopt},
       "/bin/sh",
       {},
       {"/usr/bin/env", "A=1", "sh"}},
      {"structured cmd with /K",
       StructuredLaunch{"cmd.exe", {"/D", "/K", "echo hi"}, std::nullopt},
       "/bin/sh",
       {},
       {"cmd.exe", "/D", "/S", "/K", "\"echo hi\""}},
      {"structured cmd with a lone /c",
       StructuredLaunch{"cmd.exe", {"/c"}, std::nullopt},
       "/bin/sh",
       {},
       {"cmd.exe", "/c"}},
      {"structured behind a wrapper",
       StructuredLaunch{"cmd", {"/c", "x"}, std::nullopt},
       "/bin/sh",
       {"op", "run", "--"},
       {"op", "run", "--", "cmd", "/c", "x"}},
  };
  for (const auto& c : cases) {
    auto words = build_launch_command(c.spec, c.shell, c.prefix);
    ASSERT_TRUE(words.has_value()) << c.name << ": " << words.error();
    Words all{words->program};
    all.insert(all.end(), words->args.begin(), words->args.end());
    EXPECT_EQ(all, c.expected) << c.name;
  }
}

TEST(LaunchCommand, ExecutionShellComesFromTheRequestWhenNotBlank) {
  EXPECT_EQ(execution_shell({}), "/bin/sh");
  EXPECT_EQ(execution_shell({{"TARNWICK_AGENT_EXECUTION_SHELL", " \t "}}), "/bin/sh");
  EXPECT_EQ(execution_shell({{"TARNWICK_AGENT_EXECUTION_SHELL", "  bash -e "}}), "bash -e");
}

}  // namespace
}  // namespace plax
