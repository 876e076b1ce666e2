#include "execution_profiles/command_line_words.hpp"

#include <gtest/gtest.h>

#include "execution_profiles/console_output.hpp"

namespace plax {
namespace {

using Words = std::vector<std::string>;

std::optional<Words> split(std::string_view line, bool windows) {
  auto words = split_command_line(line, windows);
  if (!words) return std::nullopt;
  Words all{words->program};
  all.insert(all.end(), words->args.begin(), words->args.end());
  return all;
}

TEST(SplitCommandLine, WindowsRules) {
  struct Case {
    const char* line;
    std::optional<Words> words;
  };
  const Case cases[] = {
      {"pwsh -NoProfile", Words{"pwsh", "-NoProfile"}},
      {R"("C:\Program Files\Git\bin\bash.exe" --login -i)",
       Words{R"(C:\Program Files\Git\bin\bash.exe)", "--login", "-i"}},
      // Backslashes in the first word are literal, even before a quote.
      {R"(C:\dir\"x y" a)", Words{R"(C:\dir\x y)", "a"}},
      {R"(p "a ""quoted"" word")", Words{"p", R"(a "quoted" word)"}},
      {R"(p a\\\"b)", Words{"p", R"(a\"b)"}},
      {R"(p "a\\" b)", Words{"p", R"(a\)", "b"}},
      {R"(p a\\b c\)", Words{"p", R"(a\\b)", R"(c\)"}},
      {R"(p "" x)", Words{"p", "", "x"}},
      {"  p \t a  ", Words{"p", "a"}},
      {"p a&b|c %PATH% $(rm -rf /)", Words{"p", "a&b|c", "%PATH%", "$(rm", "-rf", "/)"}},
      {"p \"line\nbreak\"", Words{"p", "line\nbreak"}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"(" " a)", std::nullopt},
      {R"(p "open)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.line, true), c.words) << c.line;
  }
}

TEST(SplitCommandLine, PosixRules) {
  struct Case {
    const char* line;
    std::optional<Words> words;
  };
  const Case cases[] = {
      {"ls -la /tmp", Words{"ls", "-la", "/tmp"}},
      {R"(echo 'it''s' "a \"b\" \$HOME \x")", Words{"echo", "its", R"(a "b" $HOME \x)"}},
      {R"(echo it\'s a\ b)", Words{"echo", "it's", "a b"}},
      {"echo '$(rm -rf /)' \"`id`\" a|b c&d;e",
       Words{"echo", "$(rm -rf /)", "`id`", "a|b", "c&d;e"}},
      {"echo a\\\nb \"c\\\nd\"", Words{"echo", "ab", "cd"}},
      {"echo '' \"\"", Words{"echo", "", ""}},
      {"echo 'multi\nline'", Words{"echo", "multi\nline"}},
      {"  ", std::nullopt},
      {"echo 'open", std::nullopt},
      {"echo \"open", std::nullopt},
      {"echo trailing\\", std::nullopt},
      {"'' a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.line, false), c.words) << c.line;
  }
}

TEST(DecodeConsoleOutput, PicksUtf16ForAByteOrderMarkOrNulBytes) {
  using namespace std::string_literals;
  EXPECT_EQ(decode_console_output("plain \xC3\xA9"), "plain \xC3\xA9");
  EXPECT_EQ(decode_console_output("bad \xFF!"), "bad \xEF\xBF\xBD!");
  EXPECT_EQ(decode_console_output("U\0b\0"s), "Ub");
  EXPECT_EQ(decode_console_output("\xFF\xFEU\0b\0\n"s), "\xEF\xBB\xBFUb");
  // A lone surrogate becomes U+FFFD; a surrogate pair is one character.
  EXPECT_EQ(decode_console_output("\x00\xD8x\0"s), "\xEF\xBF\xBDx");
  EXPECT_EQ(decode_console_output("\x3D\xD8\x00\xDE"s), "\xF0\x9F\x98\x80");
}

TEST(ParseWslDistributionList, TrimsMarksAndSkipsRepeats) {
  using namespace std::string_literals;
  std::string text = "\xEF\xBB\xBFUbuntu\r\n* Debian \r\n\r\n\0\0\n  UBUNTU\nkali-linux\0\n"s;
  EXPECT_EQ(parse_wsl_distribution_list(text), (Words{"Ubuntu", "Debian", "kali-linux"}));
  std::string utf16 = "\xFF\xFE*\0U\0b\0u\0n\0t\0u\0\r\0\n\0"s;
  EXPECT_EQ(parse_wsl_distribution_list(decode_console_output(utf16)), Words{"Ubuntu"});
  EXPECT_TRUE(parse_wsl_distribution_list("").empty());
}

}  // namespace
}  // namespace plax
