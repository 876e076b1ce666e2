#include "execution_profiles/command_line_text.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

TEST(JoinCommandLine, QuotesOnlyWordsWithBlanksOrQuotes) {
  EXPECT_EQ(join_command_line(R"(C:\Program Files\PowerShell\pwsh.exe)", {"-NoLogo"}),
            R"("C:\Program Files\PowerShell\pwsh.exe" -NoLogo)");
  EXPECT_EQ(join_command_line("wsl.exe", {"--distribution", "My Distro"}),
            R"(wsl.exe --distribution "My Distro")");
  EXPECT_EQ(join_command_line("p", {R"(a"b)", "", R"(c\)"}), R"(p "a\"b" "" c\)");
  EXPECT_EQ(quote_command_argument("tab\there"), "\"tab\there\"");
}

TEST(QuotePathIfSpaced, WrapsOnlyPathsWithASpace) {
  EXPECT_EQ(quote_path_if_spaced("/opt/Git Bash/bash.exe"), R"("/opt/Git Bash/bash.exe")");
  EXPECT_EQ(quote_path_if_spaced("/usr/bin/bash"), "/usr/bin/bash");
}

TEST(FirstCommandToken, TakesALeadingQuotedPathOrTheFirstWord) {
  EXPECT_EQ(first_command_token(R"(  "C:\Program Files\Git\bin\bash.exe" --login -i)"),
            R"(C:\Program Files\Git\bin\bash.exe)");
  EXPECT_EQ(first_command_token("pwsh.exe -NoLogo"), "pwsh.exe");
  EXPECT_EQ(first_command_token(R"(a"b c)"), R"(a"b)");
  EXPECT_EQ(first_command_token(R"("unterminated path)"), "unterminated path");
  EXPECT_EQ(first_command_token("   "), std::nullopt);
  EXPECT_EQ(first_command_token(R"("  " x)"), std::nullopt);
}

TEST(SplitCommandLineArgs, GroupsQuotesAndNeverMakesEmptyTokens) {
  using Words = CommandLineWords;
  EXPECT_EQ(split_command_line_args(R"(wsl.exe --distribution "My Distro")"),
            (Words{"wsl.exe", {"--distribution", "My Distro"}}));
  EXPECT_EQ(split_command_line_args(R"("")"), (Words{R"("")", {}}));
  EXPECT_EQ(split_command_line_args("   "), (Words{"", {}}));
  EXPECT_EQ(split_command_line_args(R"(p "" "say \"hi\"" a\"b c\d)"),
            (Words{"p", {R"(say "hi")", R"(a\b c\d)"}}));
}

TEST(ShellKindOfProgram, ByFileName) {
  struct Case {
    const char* program;
    ExecutionShellKind kind;
  };
  const Case cases[] = {
      {R"("C:\Program Files\PowerShell\7\PWSH.EXE")", ExecutionShellKind::PowerShell},
      {"powershell", ExecutionShellKind::WindowsPowerShell},
      {"cmd.exe", ExecutionShellKind::Cmd},
      {"/bin/bash", ExecutionShellKind::Bash},
      {"/usr/bin/zsh", ExecutionShellKind::Zsh},
      {"zsh.exe", ExecutionShellKind::Custom},
      {"/usr/bin/fish", ExecutionShellKind::Fish},
      {" /bin/sh ", ExecutionShellKind::Sh},
      {"/usr/bin/nu", ExecutionShellKind::Custom},
      {"", ExecutionShellKind::Custom},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_kind_of_program(c.program), c.kind) << c.program;
  EXPECT_EQ(program_file_name(R"( "C:\Tools\Bash.EXE" )"), "bash.exe");
}

TEST(LoginShell, IsTheCapturedShellOnThisMachine) {
  std::string shell = login_shell();
  EXPECT_FALSE(shell.empty());
  EXPECT_NE(shell, "cmd.exe");
}

}  // namespace
}  // namespace plax
