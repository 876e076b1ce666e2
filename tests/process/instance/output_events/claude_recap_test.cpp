#include "process/instance/output_events/claude_recap.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace plax {
namespace {

TEST(ClaudeRecap, TheLastMeaningfulRecapIsTakenWithItsWhiteSpaceCollapsed) {
  struct Case {
    std::string text;
    std::optional<std::string> recap;
  };
  const Case cases[] = {
      {"x recap: fixed the parser (disable recaps in /config) y", "fixed the parser"},
      {"RECAP:\t  two\n\nlines   here (Disable Recaps In /Config)", "two lines here"},
      {"recap: first (disable recaps in /config) recap: second (disable recaps in /config)",
       "second"},
      // A later recap without a letter or digit leaves the earlier one standing.
      {"recap: kept (disable recaps in /config) recap: -- !! (disable recaps in /config)", "kept"},
      // Of two starts before one end, the later one begins the recap.
      {"recap: stale recap: fresh (disable recaps in /config)", "fresh"},
      {"recap: unfinished", std::nullopt},
      {"(disable recaps in /config) recap: before", std::nullopt},
      {"recap: \xc3\xa9t\xc3\xa9 (disable recaps in /config)", "\xc3\xa9t\xc3\xa9"},
      {"no recap here", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_claude_recap(c.text), c.recap) << c.text;
}

TEST(ClaudeRecap, ALongRecapIsCutByCharactersNotBytes) {
  // 240 two-byte characters still fit; one more is cut to 237 and "...".
  std::string fits;
  for (int i = 0; i < 240; ++i) fits += "\xc3\xa9";
  EXPECT_EQ(extract_claude_recap("recap: " + fits + " (disable recaps in /config)"), fits);

  std::string longer = fits + "x";
  std::string cut;
  for (int i = 0; i < 237; ++i) cut += "\xc3\xa9";
  EXPECT_EQ(extract_claude_recap("recap: " + longer + " (disable recaps in /config)"), cut + "...");
}

}  // namespace
}  // namespace plax
