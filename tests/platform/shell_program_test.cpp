#include "platform/shell_program.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

TEST(ClassifyShellProgram, LooksAtTheLowerCasedFileNameOnly) {
  struct Case {
    const char* program;
    ShellProgramKind kind;
  };
  const Case cases[] = {
      {"cmd", ShellProgramKind::Cmd},
      {"C:\\Windows\\System32\\CMD.EXE", ShellProgramKind::Cmd},
      {"pwsh", ShellProgramKind::PowerShell},
      {"C:/Program Files/PowerShell/7/pwsh.exe", ShellProgramKind::PowerShell},
      {"PowerShell.exe", ShellProgramKind::PowerShell},
      {"/bin/bash", ShellProgramKind::Bash},
      {"bash.exe", ShellProgramKind::Bash},
      {"wsl.exe", ShellProgramKind::Wsl},
      {"WSL", ShellProgramKind::Wsl},
      {"/usr/bin/zsh", ShellProgramKind::Other},
      {"cmd.exe.bak", ShellProgramKind::Other},
      {"", ShellProgramKind::Other},
      {"/bin/bash/", ShellProgramKind::Bash},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_shell_program(c.program), c.kind) << c.program;
  }
}

TEST(StripVerbatimPrefix, RemovesOnlyTheWindowsVerbatimForms) {
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\UNC\server\share)"), R"(\\server\share)");
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\UNC\)"), R"(\\)");
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\C:\x)"), R"(C:\x)");
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\c:/x)"), R"(c:/x)");
  // Too short, or no drive letter after the prefix: unchanged.
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\C:)"), R"(\\?\C:)");
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\1:\x)"), R"(\\?\1:\x)");
  EXPECT_EQ(strip_verbatim_prefix(R"(\\server\share)"), R"(\\server\share)");
  EXPECT_EQ(strip_verbatim_prefix("/home/me"), "/home/me");
}

}  // namespace
}  // namespace plax
