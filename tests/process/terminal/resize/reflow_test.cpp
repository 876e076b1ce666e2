#include "process/terminal/resize/reflow.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../grid_fixture.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/resize/resize_rows.hpp"

namespace plax::terminal {
namespace {

using testing::check_row_invariants;
using testing::dump_history;
using testing::dump_rows;
using testing::type;

// The screen rows with unwritten cells at the end of each row dropped and the blank rows
// at the bottom left out: "|AAA|+" for a wrapped row holding three letters.
std::vector<std::string> text_rows(const ScreenGrid& screen) {
  std::vector<std::string> out;
  const std::string dump = dump_rows(screen);
  std::size_t pos = 0;
  while (pos < dump.size()) {
    const std::size_t nl = dump.find('\n', pos);
    std::string line = dump.substr(pos, nl - pos);
    pos = nl + 1;
    const bool wrapped = line.ends_with('+');
    if (wrapped) line.pop_back();
    std::string body = line.substr(1, line.size() - 2);
    while (!body.empty() && body.back() == '.') body.pop_back();
    out.push_back("|" + body + "|" + (wrapped ? "+" : ""));
  }
  while (!out.empty() && out.back() == "||") out.pop_back();
  return out;
}

TerminalGrid typed_grid(std::uint16_t rows, std::uint16_t cols, std::string_view text) {
  TerminalGrid grid(rows, cols);
  type(grid, text);
  return grid;
}

TEST(ReflowTest, LongLineSplitsWhenNarrowedAndJoinsWhenWidened) {
  TerminalGrid grid = typed_grid(24, 80, std::string(100, 'A'));
  ASSERT_EQ(text_rows(grid.primary), (std::vector<std::string>{"|" + std::string(80, 'A') + "|+",
                                                               "|" + std::string(20, 'A') + "|"}));

  TerminalGrid narrow = typed_grid(24, 80, std::string(100, 'A'));
  ASSERT_TRUE(reflow_primary_screen(narrow, 24, 40));
  EXPECT_EQ(text_rows(narrow.primary),
            (std::vector<std::string>{"|" + std::string(40, 'A') + "|+",
                                      "|" + std::string(40, 'A') + "|+",
                                      "|" + std::string(20, 'A') + "|"}));
  EXPECT_EQ(narrow.primary.cursor_row, 2);
  EXPECT_EQ(narrow.primary.cursor_col, 20);
  EXPECT_EQ(narrow.cols, 40);
  EXPECT_EQ(narrow.tab_stops.size(), 40u);
  EXPECT_EQ(narrow.primary.invalidation_cause, GridInvalidationCause::resize_reflow);
  EXPECT_EQ(check_row_invariants(narrow.primary), "");

  ASSERT_TRUE(reflow_primary_screen(grid, 24, 120));
  EXPECT_EQ(text_rows(grid.primary), (std::vector<std::string>{"|" + std::string(100, 'A') + "|"}));
  EXPECT_EQ(grid.primary.cursor_row, 0);
  EXPECT_EQ(grid.primary.cursor_col, 100);
  EXPECT_EQ(grid.tab_stops.size(), 120u);
  EXPECT_EQ(grid.tab_stops[112], 1);
  EXPECT_EQ(grid.tab_stops[113], 0);
}

TEST(ReflowTest, CursorAfterWrappedPromptStaysAfterItsCharacter) {
  // 80 characters fill the row: the cursor stands at the margin with a wrap pending.
  const std::string prompt = "$ " + std::string(78, 'x');
  struct Case {
    std::uint16_t width;
    std::uint16_t row;
    std::uint16_t col;
  };
  for (const Case& c : {Case{40, 1, 40}, Case{100, 0, 80}, Case{79, 1, 1}, Case{80, 0, 80}}) {
    TerminalGrid grid = typed_grid(24, 80, prompt);
    ASSERT_EQ(grid.primary.cursor_col, 80);
    ASSERT_TRUE(reflow_primary_screen(grid, 24, c.width)) << c.width;
    EXPECT_EQ(grid.primary.cursor_row, c.row) << c.width;
    EXPECT_EQ(grid.primary.cursor_col, c.col) << c.width;
  }
}

TEST(ReflowTest, CursorBeyondTheLineKeepsItsDistance) {
  TerminalGrid grid = typed_grid(5, 20, "abc");
  grid.primary.cursor_col = 8;
  TerminalGrid wider = typed_grid(5, 20, "abc");
  wider.primary.cursor_col = 8;

  ASSERT_TRUE(reflow_primary_screen(grid, 5, 6));
  // Five blank columns past "abc": three fill the first row, two go on the next.
  EXPECT_EQ(text_rows(grid.primary), (std::vector<std::string>{"|abc|+"}));
  EXPECT_EQ(grid.primary.cursor_row, 1);
  EXPECT_EQ(grid.primary.cursor_col, 2);

  ASSERT_TRUE(reflow_primary_screen(wider, 5, 30));
  EXPECT_EQ(wider.primary.cursor_row, 0);
  EXPECT_EQ(wider.primary.cursor_col, 8);

  // Back at the first width the cursor is where it started.
  ASSERT_TRUE(reflow_primary_screen(grid, 5, 20));
  EXPECT_EQ(text_rows(grid.primary), (std::vector<std::string>{"|abc|"}));
  EXPECT_EQ(grid.primary.cursor_row, 0);
  EXPECT_EQ(grid.primary.cursor_col, 8);
}

TEST(ReflowTest, DoubleWidthCharacterIsNeverSplit) {
  TerminalGrid grid = typed_grid(4, 10,
                                 "abcde\xE4\xB8\xAD"
                                 "f");
  ASSERT_TRUE(reflow_primary_screen(grid, 4, 6));
  EXPECT_EQ(text_rows(grid.primary), (std::vector<std::string>{"|abcde|+",
                                                               "|\xE4\xB8\xAD"
                                                               "f|"}));
  const GridRow* first = grid.primary.row_at(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->wide_pad_col, std::optional<std::uint16_t>(5));
  const GridRow* second = grid.primary.row_at(1);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->cells[0].wide);
  EXPECT_TRUE(second->cells[1].wide_spacer);
  EXPECT_EQ(grid.primary.cursor_row, 1);
  EXPECT_EQ(grid.primary.cursor_col, 3);
  EXPECT_EQ(check_row_invariants(grid.primary), "");

  // The pad column is not part of the line: widening joins the halves again.
  ASSERT_TRUE(reflow_primary_screen(grid, 4, 10));
  EXPECT_EQ(text_rows(grid.primary), (std::vector<std::string>{"|abcde\xE4\xB8\xAD"
                                                               "f|"}));
  EXPECT_EQ(grid.primary.cursor_col, 8);
}

TEST(ReflowTest, WidthOneDeclinesWithDoubleWidthCharacters) {
  const TerminalGrid on_screen = typed_grid(4, 10, "a\xE4\xB8\xAD");
  EXPECT_FALSE(reflow_screen(on_screen.primary, 4, 1).has_value());

  TerminalGrid scrolled = typed_grid(2, 10, "\xE4\xB8\xAD\nx\ny");
  ASSERT_EQ(scrolled.primary.history_len(), 1u);
  EXPECT_FALSE(reflow_primary_screen(scrolled, 2, 1));
  EXPECT_EQ(scrolled.cols, 10);

  const TerminalGrid narrow_only = typed_grid(4, 10, "abc");
  const auto one = reflow_screen(narrow_only.primary, 4, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(text_rows(*one), (std::vector<std::string>{"|a|+", "|b|+", "|c|"}));
}

TEST(ReflowTest, BlankRowsBelowTheCursorAreNotContent) {
  TerminalGrid grid = typed_grid(24, 80, "one\ntwo\nthree\n$ ");
  ASSERT_TRUE(reflow_primary_screen(grid, 24, 40));
  EXPECT_EQ(grid.primary.cursor_row, 3);
  EXPECT_EQ(grid.primary.cursor_col, 2);
  EXPECT_EQ(grid.primary.history_len(), 0u);
  EXPECT_EQ(grid.primary.screen_rows, 24);

  // With scroll-back above, the rewrapped content fills the screen from the bottom.
  TerminalGrid tall(24, 80);
  for (int i = 0; i < 330; ++i) type(tall, "line " + std::to_string(i) + "\n");
  cursor_position(tall, 1, 1);
  erase_in_display(tall, 0);
  type(tall, "a\nb\nc\n$ ");
  const std::uint64_t h = tall.primary.history_len();
  ASSERT_GE(h, 300u);
  ASSERT_TRUE(reflow_primary_screen(tall, 24, 40));
  EXPECT_EQ(tall.primary.history_len(), h + 4 - 24);
  EXPECT_EQ(tall.primary.cursor_row, 23);
  EXPECT_EQ(tall.primary.cursor_col, 2);
  const std::vector<std::string> rows = text_rows(tall.primary);
  ASSERT_EQ(rows.size(), 24u);
  // Spaces come back from the scroll-back as blank cells.
  EXPECT_EQ(rows[0], "|line." + std::to_string(h - 20) + "|");
  EXPECT_EQ(rows[20], "|a|");
  EXPECT_EQ(rows[23], "|$ |");
}

TEST(ReflowTest, ScrollBackLinesAreRewrappedAndRoundTrip) {
  TerminalGrid grid(6, 30);
  type(grid, std::string(45, 'a') + "\n");
  type(grid, "short\n");
  // Styled, linked, accented and double-width text in the scroll-back.
  grid.primary.pen.bold = true;
  grid.primary.pen.fg_color = TerminalColor::indexed(1);
  type(grid, "bold red " + std::string(30, 'r'));
  grid.primary.pen = CellStyle{};
  type(grid, "\n");
  set_pen_link(grid, "https://example.test/a");
  type(grid, "linked text\n");
  set_pen_link(grid, "");
  type(grid, "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 " + std::string(26, 'w') + "\n");
  for (int i = 0; i < 8; ++i) type(grid, "filler " + std::to_string(i) + "\n");
  type(grid, "$ ");
  ASSERT_GT(grid.primary.history_len(), 5u);
  const std::string history_before = dump_history(grid.primary);
  const std::string rows_before = dump_rows(grid.primary);

  ASSERT_TRUE(reflow_primary_screen(grid, 6, 12));
  const std::string narrow_history = dump_history(grid.primary);
  EXPECT_NE(narrow_history.find(std::string(12, 'a') + "+\n" + std::string(12, 'a') + "+\n"),
            std::string::npos);
  EXPECT_EQ(check_row_invariants(grid.primary), "");

  // A styled cell keeps its style and a linked cell its link through the scroll-back.
  bool saw_bold_red = false;
  bool saw_link = false;
  for (const SharedCompactLine& line : grid.primary.history) {
    if (const auto* styled = std::get_if<CompactLine::StyledAscii>(&line->form)) {
      for (const StyleSpan& span : styled->spans) {
        saw_bold_red |= span.style.bold && span.style.fg_color == TerminalColor::indexed(1);
      }
    }
    if (const auto* runs = std::get_if<CompactLine::Runs>(&line->form)) {
      for (const LineRun& run : runs->runs) {
        saw_link |= run.link == std::optional<std::string>("https://example.test/a");
      }
    }
    if (const auto* linked = std::get_if<CompactLine::LinkedAscii>(&line->form)) {
      for (const LinkSpan& span : linked->spans) {
        saw_link |= span.link == std::optional<std::string>("https://example.test/a");
      }
    }
  }
  EXPECT_TRUE(saw_bold_red);
  EXPECT_TRUE(saw_link);

  ASSERT_TRUE(reflow_primary_screen(grid, 6, 30));
  EXPECT_EQ(dump_history(grid.primary), history_before);
  EXPECT_EQ(dump_rows(grid.primary), rows_before);
  EXPECT_EQ(grid.primary.cursor_row, 5);
  EXPECT_EQ(grid.primary.cursor_col, 2);
}

TEST(ReflowTest, ScrollRegionAndSavedCursorFollowTheNewHeight) {
  struct Case {
    std::uint16_t top, bottom, want_top, want_bottom;
  };
  for (const Case& c :
       {Case{2, 10, 2, 7}, Case{0, 23, 0, 7}, Case{5, 23, 5, 7}, Case{10, 20, 7, 7}}) {
    TerminalGrid grid(24, 80);
    set_scroll_region(grid, c.top + 1, c.bottom + 1);
    ASSERT_TRUE(reflow_primary_screen(grid, 8, 80));
    EXPECT_EQ(grid.primary.scroll_top, c.want_top) << c.top << ".." << c.bottom;
    EXPECT_EQ(grid.primary.scroll_bottom, c.want_bottom) << c.top << ".." << c.bottom;
  }

  TerminalGrid grid(24, 80);
  grid.primary.saved_cursor_row = 20;
  grid.primary.saved_cursor_col = 79;
  grid.primary.saved_cursor_valid = true;
  ASSERT_TRUE(reflow_primary_screen(grid, 8, 40));
  EXPECT_EQ(grid.primary.saved_cursor_row, 7);
  EXPECT_EQ(grid.primary.saved_cursor_col, 40);
}

TEST(ReflowTest, CursorSavedOnAlternateEntryFollowsItsText) {
  TerminalGrid grid = typed_grid(10, 20, std::string(30, 'p'));
  set_private_mode(grid, 1049, true);
  ASSERT_TRUE(grid.alternate.has_value());
  ASSERT_TRUE(reflow_primary_screen(grid, 10, 10));
  EXPECT_EQ(grid.primary.cursor_row, 2);
  EXPECT_EQ(grid.primary.cursor_col, 10);
  EXPECT_EQ(grid.primary.saved_cursor_row, 2);
  EXPECT_EQ(grid.primary.saved_cursor_col, 10);
}

TEST(ReflowTest, ScreenModelMarkDeclinesOnlyWhenTheWidthChanges) {
  TerminalGrid grid = typed_grid(5, 20, "text\n");
  grid.primary.lf_continuation = LfContinuation::screen_model_mark();
  EXPECT_FALSE(reflow_screen(grid.primary, 5, 10).has_value());

  const auto same_width = reflow_screen(grid.primary, 3, 20);
  ASSERT_TRUE(same_width.has_value());
  EXPECT_EQ(same_width->lf_continuation, LfContinuation::screen_model_mark());

  // With text under the cursor the cursor is placed by it; the mark is no obstacle.
  TerminalGrid prompt = typed_grid(5, 20, "text\n$ ");
  prompt.primary.lf_continuation = LfContinuation::screen_model_mark();
  const auto narrowed = reflow_screen(prompt.primary, 5, 10);
  ASSERT_TRUE(narrowed.has_value());
  EXPECT_EQ(narrowed->cursor_row, 1);
  EXPECT_EQ(narrowed->cursor_col, 2);
  EXPECT_FALSE(narrowed->lf_continuation.is_set());
}

TEST(ResizeAlternateRowsTest, RowsAreCutOrPaddedWithoutRewrap) {
  TerminalGrid grid(6, 10);
  set_private_mode(grid, 1049, true);
  type(grid, "abcdefgh\xE4\xB8\xAD");  // the wide character sits in columns 8 and 9
  type(grid, "\nrow two\n");
  grid.alternate->saved_cursor_col = 9;
  grid.alternate->cursor_col = 9;

  resize_alternate_rows(grid, 4, 9, 10);
  const ScreenGrid& alt = *grid.alternate;
  EXPECT_EQ(alt.screen_rows, 4);
  EXPECT_EQ(alt.rows.size(), 4u);
  EXPECT_EQ(text_rows(alt), (std::vector<std::string>{"|abcdefgh|", "|row two|"}));
  const GridRow* first = alt.row_at(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->cells.size(), 9u);
  EXPECT_FALSE(first->cells[8].wide);
  EXPECT_FALSE(first->wrapped);
  EXPECT_EQ(alt.cursor_col, 8);
  EXPECT_EQ(alt.saved_cursor_col, 8);
  EXPECT_EQ(alt.scroll_bottom, 3);
  EXPECT_EQ(grid.rows, 4);
  EXPECT_EQ(grid.cols, 9);
  EXPECT_EQ(grid.tab_stops.size(), 9u);
  EXPECT_EQ(check_row_invariants(alt), "");

  resize_alternate_rows(grid, 8, 9, 9);
  EXPECT_EQ(grid.alternate->screen_rows, 8);
  EXPECT_EQ(grid.alternate->scroll_bottom, 7);
  EXPECT_EQ(text_rows(*grid.alternate), (std::vector<std::string>{"|abcdefgh|", "|row two|"}));
}

TEST(ResizeAlternateRowsTest, SavedColumnIsCutBelowTheWidth) {
  TerminalGrid grid(24, 80);
  set_private_mode(grid, 1049, true);
  grid.alternate->saved_cursor_col = 79;
  resize_alternate_rows(grid, 24, 40, 80);
  EXPECT_EQ(grid.alternate->saved_cursor_col, 39);
}

}  // namespace
}  // namespace plax::terminal
