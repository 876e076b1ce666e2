#include "process/manager/attention/attention_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plax {
namespace {

TEST(AttentionText, DropsControlsKeepsTabAndLineFeedCutsByCharactersAndTrims) {
  struct Case {
    std::string text;
    size_t max_chars;
    std::string cleaned;
  };
  const Case cases[] = {
      {"  Build done  ", 100, "Build done"},
      {"a\tb\nc", 100, "a\tb\nc"},
      {"a\x01\x08\x0b\x1f\x7f"
       "b",
       100, "ab"},
      {"a\u0085\u009fb", 100, "ab"},    // C1 controls
      {"\x1b[31mred", 100, "[31mred"},  // ESC goes, the rest is text
      {"\x01\x02\x03", 100, ""},
      {"h\xffi", 100, "h\uFFFDi"},                            // invalid UTF-8
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9"},  // characters, not bytes
      {"ab   cd", 4, "ab"},                                   // cut, then trimmed
      {"\x01\x01xyz", 2, "xy"},                               // removed controls do not count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_attention_text(c.text, c.max_chars), c.cleaned) << c.text;
  }
}

}  // namespace
}  // namespace plax
