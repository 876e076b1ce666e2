#include "process/pty/shell_command_rules.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

struct TokenizeCase {
  std::string line;
  std::string program;
  std::vector<std::string> args;
};

TEST(TokenizeTerminalShellCommand, SplitsOnWhiteSpaceAndGroupsDoubleQuotes) {
  const std::vector<TokenizeCase> cases = {
      {"pwsh.exe -NoLogo -Command \"Get-Date; exit\"",
       "pwsh.exe",
       {"-NoLogo", "-Command", "Get-Date; exit"}},
      {R"(C:\Program Files\Git\bin\bash.exe)", R"(C:\Program)", {R"(Files\Git\bin\bash.exe)"}},
      {"'a b'", "'a", {"b'"}},
      {"ab\"c d\"e", "abc de", {}},
      {"  /bin/sh\t-l  ", "/bin/sh", {"-l"}},
      // No-break space and ideographic space separate words; a quoted one does not.
      {"zsh\u00A0-i\u3000\"x\u00A0y\"", "zsh", {"-i", "x\u00A0y"}},
      {"\"\" sh", "sh", {}},
      {"back\\slash \\\"x\\\"", "back\\slash", {"\\x\\"}},
  };
  for (const auto& c : cases) {
    auto words = tokenize_terminal_shell_command(c.line);
    ASSERT_TRUE(words.has_value()) << c.line << ": " << words.error();
    EXPECT_EQ(words->program, c.program) << c.line;
    EXPECT_EQ(words->args, c.args) << c.line;
  }
}

TEST(TokenizeTerminalShellCommand, RefusesBlankLinesAndOpenQuotes) {
  for (std::string line : {"", "   ", "\"\"", " \"\" \"\" "}) {
    auto words = tokenize_terminal_shell_command(line);
    ASSERT_FALSE(words.has_value()) << line;
    EXPECT_EQ(words.error(), "Terminal shell command cannot be empty");
  }
  auto open = tokenize_terminal_shell_command("  bash -c \"echo  ");
  ASSERT_FALSE(open.has_value());
  // The line is quoted exactly as given, white space at its ends included.
  EXPECT_EQ(open.error(), "Unterminated quote in terminal shell command:   bash -c \"echo  ");
}

TEST(TokenizeTerminalShellCommand, KeepsInvalidUtf8BytesInTheirToken) {
  auto words = tokenize_terminal_shell_command(
      "a\xff"
      "b c");
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(words->program,
            "a\xff"
            "b");
  EXPECT_EQ(words->args, std::vector<std::string>{"c"});
}

TEST(ShellProgramRules, WslTestLooksOnlyAfterTheLastSeparator) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(C:\Windows\System32\WSL.EXE)", true},
      {"/usr/bin/wsl", true},
      {"wsl", true},
      {"C:wsl.exe", false},
      {"wsl2", false},
      {"", false},
  };
  for (const auto& [program, expected] : cases) {
    EXPECT_EQ(is_wsl_program(program), expected) << program;
  }
}

TEST(ShellProgramRules, ShellArgumentsHandTheLineOverUnchanged) {
  const std::string line = "echo \"a b\" | wc -c";
  EXPECT_EQ(shell_arguments(ShellProgramKind::Cmd, line), (std::vector<std::string>{"/C", line}));
  EXPECT_EQ(shell_arguments(ShellProgramKind::PowerShell, line),
            (std::vector<std::string>{"-Command", line}));
  EXPECT_EQ(shell_arguments(ShellProgramKind::Bash, line), (std::vector<std::string>{"-c", line}));
  EXPECT_EQ(shell_arguments(ShellProgramKind::Wsl, line),
            (std::vector<std::string>{"--exec", "sh", "-lc", line}));
  EXPECT_EQ(shell_arguments(ShellProgramKind::Other, line), (std::vector<std::string>{"-c", line}));
  // The default execution shell is of kind Other: "/bin/sh -c <line>".
  EXPECT_EQ(classify_shell_program(kDefaultExecutionShell), ShellProgramKind::Other);
}

TEST(ShellProgramRules, CmdQuotingKeepsTheFlagAndQuotesTheWholeLine) {
  auto [args, tail] = cmd_quoted_arguments({"/D"}, "/k", "echo \"hi\" & dir");
  EXPECT_EQ(args, (std::vector<std::string>{"/D", "/S", "/k"}));
  EXPECT_EQ(tail, "\"echo \"hi\" & dir\"");
}

TEST(ShellProgramRules, SimplifiedPathDropsTheVerbatimPrefix) {
  EXPECT_EQ(simplified_path(std::filesystem::path(R"(\\?\C:\work)")), R"(C:\work)");
  EXPECT_EQ(simplified_path(std::filesystem::path("/home/me/project")), "/home/me/project");
}

}  // namespace
}  // namespace plax
