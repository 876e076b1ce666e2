#include "project_config/yml_name_entry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace plax {
namespace {

TEST(YmlNameEntryTest, OnlyTheNameEntryChanges) {
  struct Case {
    const char* what;
    std::string before;
    std::optional<std::string> name;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"plain value", "# head\nname: old\nicon: x\n", "New", "# head\nname: \"New\"\nicon: x\n"},
      {"CRLF kept", "name: old\r\nicon: x\r\n", "New", "name: \"New\"\r\nicon: x\r\n"},
      {"nested name untouched", "processes:\n  web:\n    command: a\nname: old\n", "N",
       "processes:\n  web:\n    command: a\nname: \"N\"\n"},
      {"inserted after the header", "# head\nicon: x\n", "New", "# head\nname: \"New\"\nicon: x\n"},
      {"header without a final break", "# h\nicon: x", "N", "# h\nname: \"N\"\nicon: x"},
      {"cleared", "# head\nname: old\nicon: x\n", std::nullopt, "# head\nicon: x\n"},
      {"clearing an absent entry", "icon: x\n", std::nullopt, "icon: x\n"},
      {"YAML-special text", "name: a\n", "a: b # c", "name: \"a: b # c\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rewritten = rewrite_yml_name_entry(c.before, c.name);
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
    EXPECT_EQ(*rewritten, c.after);
  }
}

TEST(YmlNameEntryTest, RefusesWhatItCannotRewriteFaithfully) {
  struct Case {
    std::string before;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"name: a\nicon: x\nname: b\n", "plax.yml has multiple top-level name entries"},
      {"\"name\": a\n", "Cannot rename: plax.yml's name key is quoted."},
      {"'name': a\n", "Cannot rename: plax.yml's name key is quoted."},
      {"name: |\n  a\n  b\n", "Cannot rename: plax.yml's name spans multiple lines."},
      {"name: a\n  b\n", "Cannot rename: plax.yml's name spans multiple lines."},
      {"name: a\n\xff\n", "plax.yml is not UTF-8: invalid byte sequence at offset 8"},
      {"name: [a\n", "Cannot preserve plax.yml while renaming: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    auto rewritten = rewrite_yml_name_entry(c.before, "New");
    ASSERT_FALSE(rewritten.has_value());
    EXPECT_EQ(rewritten.error().substr(0, c.error.size()), c.error);
  }
}

}  // namespace
}  // namespace plax
