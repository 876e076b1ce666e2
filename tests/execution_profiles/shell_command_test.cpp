#include "execution_profiles/shell_command.hpp"

#include <gtest/gtest.h>

#include "execution_profiles/command_line_words.hpp"

namespace plax {
namespace {

using Args = std::vector<std::string>;

TEST(BuildShellCommand, WrapsTheCommandForEachShellFamily) {
  struct Case {
    const char* shell;
    const char* program;
    Args args;
    ShellInvocation expected;
  };
  const Case cases[] = {
      {"bash", "echo", {"a b", "it's"}, {"bash", {"-c", R"(echo 'a b' 'it'"'"'s')"}, {}}},
      {"pwsh -NoProfile",
       "npm",
       {"run", "dev server"},
       {"pwsh", {"-NoProfile", "-Command", "& npm run 'dev server'"}, {}}},
      {R"(C:\Windows\System32\cmd.exe)",
       R"(C:\Program Files\x.exe)",
       {"a", ""},
       {R"(C:\Windows\System32\cmd.exe)", {"/C"}, R"("C:\Program Files\x.exe" a "")"}},
      {"wsl.exe", "ls", {"-la"}, {"wsl.exe", {"--exec", "sh", "-lc", "ls -la"}, {}}},
      {"/usr/bin/zsh -l", "ls", {}, {"/usr/bin/zsh", {"-l", "-c", "ls"}, {}}},
      {"/bin/sh",
       "printf",
       {"%s\n", "$(id)", "a&b|c", "`x`"},
       {"/bin/sh", {"-c", "printf '%s\n' '$(id)' 'a&b|c' '`x`'"}, {}}},
      {"cmd",
       "echo",
       {R"(say "hi")", "a&b", "100%"},
       {"cmd", {"/C"}, R"(echo "say ""hi""" "a&b" "100%")"}},
      {"powershell.exe",
       "Write-Output",
       {"it's", "$(Get-Date)", R"(C:\tmp)"},
       {"powershell.exe", {"-Command", R"(& Write-Output 'it''s' '$(Get-Date)' C:\tmp)"}, {}}},
  };
  for (const auto& c : cases) {
    auto built = build_shell_command(c.shell, c.program, c.args);
    ASSERT_TRUE(built.has_value()) << c.shell;
    EXPECT_EQ(*built, c.expected) << c.shell;
  }
}

TEST(BuildShellCommand, TheWrappedCommandReachesAPosixShellAsTheSameWords) {
  // Whatever the text, the POSIX quoting must give the shell back exactly the words.
  const Args hostile = {"it's",   "a \"b\"",     "$(touch /tmp/x)", "`id`", "a&&b", "x|y",
                        "%PATH%", "line\nbreak", "back\\slash",     "",     "*",    "~",
                        "#c",     "a;b"};
  auto built = build_shell_command("/bin/sh", "prog", hostile);
  ASSERT_TRUE(built.has_value());
  auto words = split_command_line(built->args.back(), false);
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(words->program, "prog");
  EXPECT_EQ(words->args, hostile);
}

TEST(BuildShellCommand, RefusesAShellLineItCannotParse) {
  auto built = build_shell_command(R"("C:\Program Files\bash.exe --login)", "ls", {});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), R"(Failed to parse shell command: "C:\Program Files\bash.exe --login)");
  EXPECT_EQ(build_shell_command("   ", "ls", {}).error(), "Failed to parse shell command:    ");
}

TEST(ShellQuoting, SafeWordsStayBareAndOthersAreQuoted) {
  EXPECT_EQ(quote_posix_word("a-b.c/d:e_f9"), "a-b.c/d:e_f9");
  EXPECT_EQ(quote_posix_word(""), "''");
  EXPECT_EQ(quote_posix_word(R"(C:\tmp)"), R"('C:\tmp')");
  EXPECT_EQ(quote_posix_word("caf\xC3\xA9"), "'caf\xC3\xA9'");
  EXPECT_EQ(quote_powershell_literal(R"(C:\tmp)"), R"(C:\tmp)");
  EXPECT_EQ(quote_powershell_literal(""), "''");
  EXPECT_EQ(quote_powershell_literal("a b"), "'a b'");
  EXPECT_EQ(quote_cmd_argument(R"(C:\tmp)"), R"(C:\tmp)");
  EXPECT_EQ(quote_cmd_argument(""), R"("")");
  EXPECT_EQ(quote_cmd_argument(R"(a"b)"), R"("a""b")");
  EXPECT_EQ(join_posix_words("a b", {"c"}), "'a b' c");
}

}  // namespace
}  // namespace plax
