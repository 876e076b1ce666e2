#include <gtest/gtest.h>

#include <string>

#include "../grid_fixture.hpp"
#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/edit/cursor_run_print.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/grid/row_queries.hpp"
#include "process/terminal/grid/row_storage.hpp"
#include "vt/cell_text_limit.hpp"

namespace plax::terminal {
namespace {

using testing::check_row_invariants;
using testing::dump_history;
using testing::dump_rows;
using testing::dump_screen;
using testing::type;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class PrintTest : public ::testing::Test {
 protected:
  TerminalGrid grid{3, 5};
  ScreenGrid& screen() { return grid.active(); }
};

TEST_F(PrintTest, LastColumnLeavesAPendingWrapThatTheNextLetterResolves) {
  type(grid, "abcde");
  EXPECT_EQ(screen().cursor_col, 5);
  EXPECT_FALSE(screen().row_at(0)->wrapped);
  type(grid, "f");
  EXPECT_EQ(dump_screen(grid),
            "size 3x5 cursor 1,1 primary history 0\n"
            "|abcde|+\n"
            "|f....|\n"
            "|.....|\n");
  EXPECT_EQ(check_row_invariants(screen()), "");
}

TEST_F(PrintTest, PendingWrapOverAnErasedLastCellDoesNotJoinRows) {
  type(grid, "abcde");
  erase_cells(*screen().row_at(0), 4, 1, 5, CellStyle{});
  type(grid, "f");
  EXPECT_FALSE(screen().row_at(0)->wrapped);
  EXPECT_EQ(screen().cursor_row, 1);
}

TEST_F(PrintTest, WrappingAtTheBottomScrollsIntoScrollBack) {
  type(grid, "aaaaabbbbbcccccd");
  EXPECT_EQ(dump_history(screen()), "aaaaa+\n");
  EXPECT_EQ(dump_rows(screen()), "|bbbbb|+\n|ccccc|+\n|d....|\n");
}

TEST_F(PrintTest, WithoutAutowrapTheLastColumnIsOverwritten) {
  set_private_mode(grid, 7, false);
  type(grid, "abcdefg");
  EXPECT_EQ(dump_rows(screen()), "|abcdg|\n|.....|\n|.....|\n");
  EXPECT_EQ(screen().cursor_col, 4);
}

TEST_F(PrintTest, WideCharacterInTheLastColumnMovesToTheNextRow) {
  type(grid, "abcd界");
  const GridRow* first = screen().row_at(0);
  EXPECT_TRUE(first->wrapped);
  EXPECT_EQ(first->wide_pad_col, std::optional<std::uint16_t>(4));
  EXPECT_EQ(dump_rows(screen()), "|abcd.|+\n|界...|\n|.....|\n");
  EXPECT_EQ(screen().cursor_col, 2);
  EXPECT_EQ(check_row_invariants(screen()), "");
}

TEST_F(PrintTest, OverwritingEitherHalfOfAWideCharacterBlanksTheOther) {
  type(grid, "界");
  screen().cursor_col = 1;
  type(grid, "x");
  const GridRow* row = screen().row_at(0);
  EXPECT_FALSE(row->cells[0].has_content());
  EXPECT_TRUE(row->cells[0].style.is_default());
  EXPECT_EQ(dump_rows(screen()).substr(0, 8), "|.x...|\n");
  screen().cursor_col = 2;
  type(grid, "界");
  screen().cursor_col = 2;
  type(grid, "y");
  EXPECT_EQ(dump_rows(screen()).substr(0, 8), "|.xy..|\n");
  EXPECT_EQ(check_row_invariants(screen()), "");
}

TEST_F(PrintTest, InsertModeShiftsRightAndDropsTheCutWideCharacter) {
  TerminalGrid g(2, 6);
  type(g, "abcd界");
  g.primary.cursor_col = 2;
  g.primary.pen.fg_color = TerminalColor::indexed(2);
  set_ansi_mode(g, 4, true);
  type(g, "X");
  EXPECT_EQ(dump_rows(g.primary), "|abXcd.|\n|......|\n");
  EXPECT_EQ(g.primary.row_at(0)->cells[2].style.fg_color, TerminalColor::indexed(2));
  EXPECT_EQ(check_row_invariants(g.primary), "");
}

TEST_F(PrintTest, CombiningMarkJoinsThePreviousCell) {
  type(grid, "e\xCC\x81");  // e + U+0301
  const GridRow* row = screen().row_at(0);
  EXPECT_EQ(row->cells[0].text.view(), "e\xCC\x81");
  EXPECT_EQ(screen().cursor_col, 1);
  EXPECT_EQ(grid.last_printed, U'e');
  EXPECT_EQ(check_row_invariants(screen()), "");

  screen().cursor_row = 1;
  screen().cursor_col = 0;
  type(grid, "\xCC\x81");  // at column 0 under an unwrapped row: dropped
  EXPECT_EQ(dump_rows(screen()), "|e\xCC\x81....|\n|.....|\n|.....|\n");
}

TEST_F(PrintTest, CombiningMarkAtColumnZeroJoinsTheWrappedRowAbove) {
  type(grid, "abcdef");
  screen().cursor_col = 0;
  type(grid, "\xCC\x81");
  EXPECT_EQ(screen().row_at(0)->cells[4].text.view(), "e\xCC\x81");
}

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A cell holds at most 32 bytes: marks join while they fit and are dropped after.
TEST(CellTextCapTest, CombiningMarksStopAtTheCap) {
  const std::string acute = "\xCC\x81";            // U+0301, 2 bytes
  const std::string vector_mark = "\xE2\x83\x97";  // U+20D7, 3 bytes
  struct Case {
    const char* name;
    std::string typed;
    std::string kept;
    std::size_t next_col = 1;
  };
  const Case cases[] = {
      {"fifteen marks fit after an ASCII base", "e" + repeated(acute, 15),
       "e" + repeated(acute, 15)},
      {"the sixteenth is dropped", "e" + repeated(acute, 16), "e" + repeated(acute, 15)},
      {"a mark that lands exactly on the cap joins", "e" + repeated(acute, 14) + vector_mark,
       "e" + repeated(acute, 14) + vector_mark},
      {"a wider mark that passes the cap is dropped, a smaller one still fits",
       "\xE6\x97\xA5" + repeated(acute, 12) + vector_mark + vector_mark + acute,
       "\xE6\x97\xA5" + repeated(acute, 12) + vector_mark + acute, 2},
      {"a flood leaves the cap", "e" + repeated(acute, 100000), "e" + repeated(acute, 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalGrid grid(2, 10);
    type(grid, c.typed + "x");
    const GridRow* row = grid.active().row_at(0);
    EXPECT_EQ(row->cells[0].text.view(), c.kept);
    EXPECT_LE(row->cells[0].text.size(), vt::kMaxCellTextBytes);
    EXPECT_EQ(row->cells[c.next_col].inline_char ? row->cells[c.next_col].inline_code : 0, 'x');
    EXPECT_EQ(check_row_invariants(grid.active()), "");
  }
}

TEST(CellTextCapTest, MarksJoiningTheWrappedRowAboveStopAtTheCap) {
  TerminalGrid grid(3, 5);
  type(grid, "abcdef");
  grid.active().cursor_col = 0;
  type(grid, repeated("\xCC\x81", 40));
  EXPECT_EQ(grid.active().row_at(0)->cells[4].text.view(), "e" + repeated("\xCC\x81", 15));
}

TEST_F(PrintTest, DecSpecialGraphicsMapsLineDrawing) {
  esc_dispatch_grid(grid, '(', '0');
  type(grid, "qbx");
  EXPECT_EQ(dump_rows(screen()).substr(0, 12), "|─b│..|\n");
  EXPECT_EQ(grid.last_printed, U'│');
}

TEST_F(PrintTest, IgnoredCodePointsLeaveEverythingAlone) {
  type(grid, "a");
  EXPECT_TRUE(print_code_point(grid, 0x85));
  EXPECT_TRUE(print_code_point(grid, 0xFFFD));
  EXPECT_EQ(grid.last_printed, U'a');
  EXPECT_EQ(screen().cursor_col, 1);
}

TEST_F(PrintTest, WideCharacterOnAOneColumnTerminalFails) {
  TerminalGrid narrow(2, 1);
  EXPECT_FALSE(print_code_point(narrow, U'界'));
  EXPECT_TRUE(print_code_point(narrow, U'a'));
}

TEST_F(PrintTest, NarrowRunWritesRowSegments) {
  GridPerformer performer(grid);
  const std::string text = "ééééééé";  // seven one-column characters
  print_narrow_run(performer, text, 7);
  EXPECT_EQ(dump_rows(screen()), "|ééééé|+\n|éé...|\n|.....|\n");
  EXPECT_EQ(performer.statistics[FeedCounter::narrow_runs_fast], 1U);
  EXPECT_EQ(performer.statistics[FeedCounter::narrow_segments], 2U);
  EXPECT_EQ(performer.statistics[FeedCounter::narrow_segments_wrapped], 1U);
  EXPECT_EQ(performer.statistics[FeedCounter::narrow_cells_written], 7U);
  EXPECT_EQ(performer.statistics[FeedCounter::single_prints], 7U);
  EXPECT_EQ(grid.last_printed, U'é');
  EXPECT_EQ(check_row_invariants(screen()), "");
}

TEST_F(PrintTest, NarrowRunOverAWideCharacterGoesOnPerCharacter) {
  type(grid, "..界");
  screen().cursor_col = 0;
  GridPerformer performer(grid);
  print_narrow_run(performer, "üüüü", 4);
  EXPECT_EQ(performer.statistics[FeedCounter::narrow_fast_abandoned], 1U);
  EXPECT_EQ(dump_rows(screen()), "|üüüü.|\n|.....|\n|.....|\n");
  EXPECT_EQ(check_row_invariants(screen()), "");
}

TEST_F(PrintTest, AsciiRunFillsRowsAndWraps) {
  TerminalGrid g(4, 80);
  ParseStatistics stats;
  const std::string run(100, 'x');
  print_ascii_run(g, bytes_of(run), stats);
  EXPECT_TRUE(g.primary.row_at(0)->wrapped);
  EXPECT_EQ(g.primary.cursor_row, 1);
  EXPECT_EQ(g.primary.cursor_col, 20);
  EXPECT_EQ(stats[FeedCounter::bulk_row_writes], 2U);
  EXPECT_EQ(stats[FeedCounter::bulk_segments_continued], 1U);
  EXPECT_EQ(stats[FeedCounter::bulk_bytes_written], 100U);
  EXPECT_EQ(g.primary.row_at(0)->complex_cells, 0U);

  TerminalGrid exact(2, 80);
  print_ascii_run(exact, bytes_of(std::string(80, 'y')), stats);
  EXPECT_EQ(exact.primary.cursor_col, 80);
  EXPECT_FALSE(exact.primary.row_at(0)->wrapped);
}

TEST_F(PrintTest, AsciiRunMatchesCharacterByCharacterPrinting) {
  // The bulk path must leave the grid exactly as single-character printing does.
  const std::string text = "hello world, this wraps over several rows of the screen";
  for (bool with_link : {false, true}) {
    TerminalGrid bulk(3, 7);
    TerminalGrid single(3, 7);
    for (TerminalGrid* g : {&bulk, &single}) {
      g->primary.pen.bold = true;
      if (with_link) set_pen_link(*g, "https://example.test");
    }
    ParseStatistics stats;
    print_ascii_run(bulk, bytes_of(text), stats);
    for (char c : text) print_ascii_char(single, static_cast<std::uint8_t>(c));
    EXPECT_EQ(dump_screen(bulk), dump_screen(single));
    EXPECT_EQ(dump_history(bulk.primary), dump_history(single.primary));
    EXPECT_EQ(screen_rows_snapshot(bulk), screen_rows_snapshot(single));
    EXPECT_EQ(check_row_invariants(bulk.primary), "");
  }
}

TEST_F(PrintTest, FlushWritesPendingTextAsOneRun) {
  GridPerformer performer(grid);
  performer.pending_text.assign({'h', 'i'});
  flush_pending_text(performer);
  EXPECT_TRUE(grid.pending_text.empty());
  EXPECT_EQ(performer.statistics[FeedCounter::print_runs], 1U);
  EXPECT_EQ(performer.statistics[FeedCounter::printed_bytes], 2U);
  EXPECT_EQ(performer.statistics[FeedCounter::longest_run], 2U);
  EXPECT_EQ(dump_rows(screen()).substr(0, 8), "|hi...|\n");
  flush_pending_text(performer);
  EXPECT_EQ(performer.statistics[FeedCounter::print_runs], 1U);
}

TEST_F(PrintTest, PositionAndPrintWide) {
  EXPECT_TRUE(position_and_print_wide(grid, 2, 2, U'界'));
  EXPECT_EQ(dump_rows(screen()), "|.....|\n|.界..|\n|.....|\n");
  EXPECT_EQ(screen().cursor_col, 3);
  EXPECT_FALSE(position_and_print_wide(grid, 1, 5, U'界'));
  EXPECT_EQ(screen().cursor_row, 0);
  EXPECT_EQ(screen().cursor_col, 4);
}

TEST(PerformerTest, CountersSaturateAndEmptyRunIsZero) {
  TerminalGrid grid(2, 2);
  GridPerformer performer(grid);
  EXPECT_EQ(performer.statistics, ParseStatistics{});
  performer.statistics[FeedCounter::controls] = UINT64_MAX;
  performer.statistics.add(FeedCounter::controls);
  EXPECT_EQ(performer.statistics[FeedCounter::controls], UINT64_MAX);
  performer.print_failed = true;
  performer.mode_1001_seen = true;
  performer.store_flags();
  EXPECT_TRUE(performer.statistics.print_failed());
  EXPECT_TRUE(performer.statistics.mode_1001_seen());
}

TEST(PerformerTest, EventsReachTheSinkOrAreDropped) {
  struct Sink : TerminalEventSink {
    std::vector<TerminalEvent> events;
    void deliver_event(TerminalEvent e) override { events.push_back(std::move(e)); }
  } sink;
  TerminalGrid grid(2, 2);
  GridPerformer with(grid, &sink);
  with.deliver(TerminalEvent{TerminalEvent::ClipboardWrite{"copied"}});
  ASSERT_EQ(sink.events.size(), 1U);
  EXPECT_EQ(sink.events[0].kind(), TerminalEvent::Kind::clipboard_write);
  EXPECT_EQ(with.statistics[FeedCounter::events_sent], 1U);
  GridPerformer without(grid);
  without.deliver(TerminalEvent{TerminalEvent::PrimaryAttributesRequest{}});
  EXPECT_EQ(without.statistics[FeedCounter::events_sent], 0U);
}

}  // namespace
}  // namespace plax::terminal
