#include "ops/process_ops/spawn_arguments.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "execution_profiles/command_line_words.hpp"

namespace plax {
namespace {

// Words a caller may hand over that a shell or a naive join would change.
const std::vector<std::string> kAwkwardWords = {
    "plain",     "--model=gpt-5", "",  "two words", "a;rm -rf /", "$(touch /tmp/owned)", "`id`",
    "${HOME}",   "it's",          "'", "''",        "\"double\"", "back\\slash",         "\\",
    "tab\there", "*.cpp",         "~", "#comment",  "a|b&c>d<e",  "caf\xC3\xA9",
};

TEST(SpawnArguments, EveryWordComesBackAloneThroughTheStartPathSplitter) {
  for (const std::string& word : kAwkwardWords) {
    const std::string line = append_spawn_arguments("claude --verbose", std::vector{word});
    auto words = split_command_line(line, false);
    ASSERT_TRUE(words) << line;
    EXPECT_EQ(words->program, "claude") << line;
    EXPECT_EQ(words->args, (std::vector<std::string>{"--verbose", word})) << line;
  }
}

TEST(SpawnArguments, AllWordsTogetherKeepTheirBoundaries) {
  const std::string line = append_spawn_arguments("agent", kAwkwardWords);
  auto words = split_command_line(line, false);
  ASSERT_TRUE(words) << line;
  EXPECT_EQ(words->args, kAwkwardWords);
}

TEST(SpawnArguments, PlainWordsStayReadable) {
  EXPECT_EQ(quote_spawn_argument("--model=gpt-5"), "--model=gpt-5");
  EXPECT_EQ(quote_spawn_argument(""), "''");
  EXPECT_EQ(quote_spawn_argument("it's"), "'it'\\''s'");
}

// The same line run by a real shell: each word arrives as one argument, nothing runs.
TEST(SpawnArguments, ARealShellReceivesTheSameWordsAndRunsNothing) {
  const std::string line = append_spawn_arguments("printf '[%s]'", kAwkwardWords);
  FILE* shell = ::popen(("/bin/sh -c " + quote_spawn_argument(line)).c_str(), "r");
  ASSERT_NE(shell, nullptr);
  std::string output;
  char buffer[256];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, shell)) > 0) output.append(buffer, n);
  ASSERT_EQ(::pclose(shell), 0);
  std::string expected;
  for (const std::string& word : kAwkwardWords) expected += "[" + word + "]";
  EXPECT_EQ(output, expected);
}

TEST(SpawnArguments, NulAndLineBreaksAreRefusedByIndex) {
  struct Case {
    std::string word;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::string("a\0b", 3), "extra_args[1] contains a NUL character"},
      {"a\nb", "extra_args[1] contains a line break"},
      {"a\r", "extra_args[1] contains a line break"},
      {"\v", "extra_args[1] contains a line break"},
      {"\f", "extra_args[1] contains a line break"},
      {"next\xC2\x85line", "extra_args[1] contains a line break"},
      {"line\xE2\x80\xA8sep", "extra_args[1] contains a line break"},
      {"para\xE2\x80\xA9sep", "extra_args[1] contains a line break"},
  };
  for (const Case& c : cases) {
    auto checked = check_spawn_arguments(std::vector<std::string>{"ok", c.word});
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.error().kind(), ProcessOperationError::Kind::OperationMessage);
    EXPECT_EQ(checked.error().display(), c.message);
  }
  EXPECT_TRUE(check_spawn_arguments(kAwkwardWords));
}

}  // namespace
}  // namespace plax
