#include "vt/char_width.hpp"

#include <gtest/gtest.h>

namespace plax::vt {
namespace {

TEST(CharWidth, Table) {
  const std::pair<char32_t, int> cases[] = {
      {U'a', 1},    {U'\t', 1},    {0x7F, 1},  // below 0x80 always one column
      {0x85, 0},    {0x9F, 0},                 // C1 controls
      {0xA0, 1},    {0xE9, 1},     {0xFFFD, 1},
      {0x0301, 0},  {0x20DD, 0},   {0xFE0F, 0},   // combining marks, variation selector
      {0x200B, 0},  {0x200D, 0},   {0x00AD, 1},   // format characters; soft hyphen shows
      {0x4E00, 2},  {0xFF21, 2},   {0x3000, 2},   // wide and fullwidth
      {0x1F600, 2}, {0x231A, 2},   {0x20000, 2},  // emoji presentation, plane 2
      {0x00A1, 1},  {0x2460, 1},                  // ambiguous counts as narrow
      {0xE000, 1},  {0x0378, 1},                  // private use, unassigned
      {0xD800, 1},  {0x110000, 1},                // not scalar values
  };
  for (const auto& [cp, width] : cases) {
    EXPECT_EQ(char_display_width(cp), width) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(CharWidth, TextWidth) {
  EXPECT_EQ(text_display_width(""), 0u);
  EXPECT_EQ(text_display_width("abc"), 3u);
  EXPECT_EQ(text_display_width("e\xcc\x81"), 1u);      // e + combining acute
  EXPECT_EQ(text_display_width("\xe4\xb8\x80x"), 3u);  // U+4E00 then x
  EXPECT_EQ(text_display_width("\xff"
                               "a"),
            2u);  // invalid byte counts as U+FFFD
}

}  // namespace
}  // namespace plax::vt
