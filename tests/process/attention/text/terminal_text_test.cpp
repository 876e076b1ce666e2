#include "process/attention/text/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unicode_text.hpp"
#include "process/terminal/grid_rebuild.hpp"
#include "process/terminal/output_feed.hpp"

namespace plax {
namespace {

using Lines = std::vector<std::string>;

std::string trimmed(const terminal::RenderedRow& row) {
  return std::string(text::trim_white_space_end(render_row_text(row)));
}

/// A 20 x 6 terminal that has scrolled "h0" to "h9" into its history and then shows
/// `screen` from the top of a cleared screen.
ProcessOutputState terminal_with(std::string_view screen) {
  auto state = terminal::new_process_output_state(20, 6, 100);
  std::string out;
  // Sixteen lines on six rows: "h10" to "h15" stay on the screen until it is cleared.
  for (int i = 0; i < 16; ++i) out += (i > 0 ? "\r\nh" : "h") + std::to_string(i);
  out += "\x1b[H\x1b[J";
  out += screen;
  terminal::feed_output_chunk(state.grid, out);
  return state;
}

TEST(NormalizeTextLines, CutsTrailingBlanksAndEmptyLastLines) {
  EXPECT_EQ(normalize_text_lines("a\r\nb\t\r\n\r\n"), "a\nb");
  EXPECT_EQ(normalize_text_lines("  \n \n\n"), "");
  EXPECT_EQ(normalize_text_lines(""), "");
  EXPECT_EQ(normalize_text_lines("a\n\n  b  \nc\xc2\xa0"), "a\n\n  b\nc");
  // A carriage return that does not end a line stays part of it (and is white space).
  EXPECT_EQ(normalize_text_lines("a\rb\n"), "a\rb");
}

TEST(RecentTerminalLines, AShortPrimaryScreenIsFilledFromHistory) {
  auto state = terminal_with("x\r\n\r\ny");
  ASSERT_GE(state.grid.primary.history.size(), 10u);
  EXPECT_EQ(recent_terminal_lines(state.grid, 5, trimmed), (Lines{"h8", "h9", "x", "", "y"}));
  EXPECT_EQ(recent_terminal_lines(state.grid, 0, trimmed), Lines{});
  EXPECT_EQ(recent_terminal_lines(state.grid, 2, trimmed), (Lines{"", "y"}));
}

TEST(RecentTerminalLines, TheAlternateScreenNeverReachesIntoHistory) {
  auto state = terminal_with("");
  terminal::feed_output_chunk(state.grid, "\x1b[?1049h\x1b[Hx\r\n\r\ny");
  EXPECT_EQ(recent_terminal_lines(state.grid, 5, trimmed), (Lines{"x", "", "y"}));
}

TEST(RecentTerminalLines, AFullScreenGivesItsLastRows) {
  auto state = terminal_with("a\r\nb\r\nc\r\nd");
  EXPECT_EQ(recent_terminal_lines(state.grid, 2, trimmed), (Lines{"c", "d"}));
}

TEST(RenderTerminalRowsText, EveryDisplayedRowUntrimmed) {
  auto state = terminal::new_process_output_state(4, 3, 10);
  terminal::feed_output_chunk(state.grid, "ab\r\n\r\ncd");
  EXPECT_EQ(render_terminal_rows_text(state.grid), "ab  \n    \ncd  ");
  terminal::feed_output_chunk(state.grid, "\x1b[?1049h\x1b[Hzz");
  EXPECT_EQ(render_terminal_rows_text(state.grid), "zz  \n    \n    ");
}

}  // namespace
}  // namespace plax
