#include <gtest/gtest.h>

#include "../grid_fixture.hpp"
#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/process_output_state.hpp"
#include "process/terminal/grid/render_cache.hpp"
#include "process/terminal/grid/row_cell_writes.hpp"
#include "process/terminal/grid/row_queries.hpp"
#include "process/terminal/grid/row_storage.hpp"
#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {
namespace {

CellStyle red_bg() {
  CellStyle s;
  s.bg_color = TerminalColor::indexed(1);
  return s;
}

GridRow ascii_row(std::string_view text, std::uint16_t cols) {
  GridRow row = GridRow::blank(cols);
  row.materialize();
  for (std::size_t i = 0; i < text.size(); ++i) {
    write_cell(row, static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(text[i]), CellStyle{});
  }
  return row;
}

TEST(ScreenGridTest, NewScreenHasDefaultsAndAtLeastOneCell) {
  const ScreenGrid tiny = new_screen_grid(0, 0);
  ASSERT_EQ(tiny.rows.size(), 1U);
  EXPECT_EQ(tiny.rows[0].cells.size(), 1U);
  EXPECT_EQ(tiny.screen_rows, 1);

  const ScreenGrid s = new_screen_grid(24, 80);
  EXPECT_EQ(s.rows.size(), 24U);
  EXPECT_EQ(s.row_map[23], 23U);
  EXPECT_EQ(s.scroll_bottom, 23);
  EXPECT_TRUE(s.autowrap);
  EXPECT_TRUE(s.cursor_visible);
  EXPECT_TRUE(s.rows[5].lazily_blank);
  EXPECT_EQ(s.rows[5].lazy_clear_width, 0);
  EXPECT_EQ(s.invalidation_cause, GridInvalidationCause::none);

  const TerminalGrid grid(24, 80);
  EXPECT_EQ(grid.tab_stops[0], 0);
  EXPECT_EQ(grid.tab_stops[8], 1);
  EXPECT_EQ(grid.tab_stops[9], 0);
  EXPECT_EQ(grid.last_printed, kNoLastPrinted);
}

TEST(TerminalGridTest, ExtensionsHoldOneObjectPerTypeAndTheOutputLockGuardsTheGrid) {
  struct ParserState {
    int depth = 0;
  };
  TerminalGrid grid(2, 2);
  grid.extensions.get_or_create<ParserState>().depth = 3;
  EXPECT_EQ(grid.extensions.find<ParserState>()->depth, 3);
  grid.extensions.emplace<ParserState>(ParserState{7});
  EXPECT_EQ(grid.extensions.get_or_create<ParserState>().depth, 7);
  TerminalGrid moved = std::move(grid);
  EXPECT_EQ(moved.extensions.find<ParserState>()->depth, 7);
  moved.extensions.erase<ParserState>();
  EXPECT_EQ(moved.extensions.find<ParserState>(), nullptr);

  ProcessOutputLock lock(ProcessOutputState{TerminalGrid(24, 80)});
  auto guard = lock.lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ((*guard)->grid.cols, 80);
}

TEST(CellTest, TextStaysInlineUpToSevenBytesAndSpillsBeyond) {
  CellText t("é");
  EXPECT_EQ(t.view(), "é");
  t.append("\xCC\x81");  // combining acute
  EXPECT_EQ(t.view(), "é\xCC\x81");
  t.append("longer than seven");
  EXPECT_EQ(t.view(), "é\xCC\x81longer than seven");
  CellText copy = t;
  t.clear();
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(copy.view(), "é\xCC\x81longer than seven");
  CellText moved = std::move(copy);
  EXPECT_EQ(moved.view().size(), 21U);
  EXPECT_EQ(sizeof(GridCell), 32U);
}

TEST(CellTest, LinksAreSharedAndCompareByBytes) {
  SharedLink a = SharedLink::make("https://a");
  SharedLink b = a;
  EXPECT_TRUE(a.same_object(b));
  EXPECT_EQ(a.use_count(), 2U);
  EXPECT_EQ(a, SharedLink::make("https://a"));
  EXPECT_FALSE(a == SharedLink());
  EXPECT_EQ(SharedLink(), SharedLink());
}

TEST(CellClassTest, ClassifiesByStyleContentLinkAndWidth) {
  GridCell blank;
  EXPECT_EQ(classify_cell(blank), (CellClass{0, false, false, false, true}));

  GridCell red;
  red.style = red_bg();
  const CellClass rc = classify_cell(red);
  EXPECT_EQ(rc.width, 1);
  EXPECT_TRUE(rc.styled);
  EXPECT_FALSE(rc.plain);

  GridCell letter;
  letter.inline_char = true;
  letter.inline_code = 'a';
  EXPECT_EQ(classify_cell(letter), (CellClass{1, false, false, false, true}));

  GridCell high;
  high.text.assign("\xE9");  // a lone byte of 0x80 or more is not plain
  EXPECT_FALSE(classify_cell(high).plain);

  GridCell linked;
  linked.link = SharedLink::make("u");
  EXPECT_EQ(classify_cell(linked), (CellClass{0, false, true, false, false}));

  GridCell wide;
  wide.text.assign("界");
  wide.wide = true;
  EXPECT_EQ(classify_cell(wide), (CellClass{2, false, false, true, false}));

  GridCell spacer;
  spacer.wide_spacer = true;
  EXPECT_EQ(classify_cell(spacer), (CellClass{0, false, false, true, false}));
}

TEST(RowBitSetTest, WordCountFollowsRows) {
  EXPECT_TRUE(RowBitSet::for_rows(128).is_inline());
  const RowBitSet two = RowBitSet::for_rows(129);
  EXPECT_FALSE(two.is_inline());
  EXPECT_EQ(two.word_count(), 2U);

  RowBitSet s = RowBitSet::for_rows(200);
  EXPECT_TRUE(s.set(0));
  EXPECT_TRUE(s.set(130));
  EXPECT_TRUE(s.set(199));
  EXPECT_FALSE(s.set(256));
  s.shift_down(2);
  EXPECT_TRUE(s.test(128));
  EXPECT_TRUE(s.test(197));
  EXPECT_FALSE(s.test(0));
  std::vector<std::size_t> seen;
  s.drain([&](std::size_t r) { seen.push_back(r); });
  EXPECT_EQ(seen, (std::vector<std::size_t>{128, 197}));
  EXPECT_TRUE(s.none());
}

TEST(RowCountersTest, AsciiRowHasNoComplexCells) {
  const GridRow row = ascii_row("hello", 10);
  EXPECT_EQ(row.stats(), (RowStats{0, 0, 0, 0, 5}));
}

TEST(EraseCellsTest, WholeAsciiRowWithDefaultStyleLeavesZeroCounters) {
  GridRow row = ascii_row("hello world", 20);
  erase_cells(row, 0, 20, 20, CellStyle{});
  EXPECT_EQ(row.stats(), RowStats{});
  EXPECT_FALSE(row.cells[0].has_content());
}

TEST(EraseCellsTest, StyledPartialEraseCountsStyledCells) {
  GridRow row = ascii_row("abcdefgh", 10);
  erase_cells(row, 3, 3, 10, red_bg());
  EXPECT_EQ(row.styled_cells, 3U);
  EXPECT_EQ(row.complex_cells, 3U);
  EXPECT_GE(row.used_width, 6);
  EXPECT_EQ(row.stats(), compute_row_stats(row));
  // A default-style erase reaching the used end scans back for the new end.
  erase_cells(row, 2, 8, 10, CellStyle{});
  EXPECT_EQ(row.stats(), (RowStats{0, 0, 0, 0, 2}));
}

TEST(EraseCellsTest, ErasingTheSpacerBlanksTheWholeWideCharacter) {
  GridRow row = GridRow::blank(6);
  write_char_cell(row, 1, U'界', CellStyle{}, SharedLink(), true);
  make_wide_spacer(row, 2);
  EXPECT_EQ(row.wide_cells, 2U);
  erase_cells(row, 2, 1, 6, CellStyle{});
  EXPECT_FALSE(row.cells[1].wide);
  EXPECT_FALSE(row.cells[1].has_content());
  EXPECT_EQ(row.stats(), compute_row_stats(row));
  EXPECT_EQ(row.wide_cells, 0U);
}

TEST(RepairWidePairsTest, BlanksOrphanHalvesWithTheStyle) {
  GridRow row = GridRow::blank(4);
  row.materialize();
  row.cells[0].wide_spacer = true;  // spacer without its wide cell
  row.cells[3].wide = true;         // wide cell in the last column
  row.cells[3].text.assign("界");
  repair_wide_pairs(row, red_bg());
  EXPECT_FALSE(row.cells[0].wide_spacer);
  EXPECT_EQ(row.cells[0].style, red_bg());
  EXPECT_FALSE(row.cells[3].wide);
  EXPECT_EQ(row.stats(), compute_row_stats(row));
}

class DirtyRowsTest : public ::testing::Test {
 protected:
  ScreenGrid screen = new_screen_grid(4, 8);
};

TEST_F(DirtyRowsTest, MarkSetsOneBitAndRemembersTheRow) {
  rebuild_render_cache(screen);
  refresh_row_hashes(screen);
  mark_row_dirty(screen, 2);
  mark_row_dirty(screen, 2);
  EXPECT_EQ(screen.render_cache.peek()->dirty.count(), 1U);
  EXPECT_EQ(screen.render_cache.peek()->last_marked, 2U);
  EXPECT_TRUE(screen.row_hash_cache.peek()->dirty.test(2));
}

TEST_F(DirtyRowsTest, StaleHistoryLengthDiscardsBothCaches) {
  rebuild_render_cache(screen);
  refresh_row_hashes(screen);
  screen.history.push_back(std::make_shared<const CompactLine>());
  mark_row_dirty(screen, 1);
  EXPECT_FALSE(screen.render_cache.present());
  EXPECT_FALSE(screen.row_hash_cache.present());
}

TEST_F(DirtyRowsTest, ScrollBackLinesAndRowsBeyondTheScreenChangeNothing) {
  screen.history.push_back(std::make_shared<const CompactLine>());
  rebuild_render_cache(screen);
  mark_row_dirty(screen, 0);   // a scroll-back line
  mark_row_dirty(screen, 99);  // below the screen
  EXPECT_TRUE(screen.render_cache.present());
  EXPECT_TRUE(screen.render_cache.peek()->dirty.none());
}

TEST_F(DirtyRowsTest, ClearHistoryRaisesGenerationOnceAndRecordsCause) {
  screen.history.push_back(std::make_shared<const CompactLine>());
  screen.pending_new = 1;
  const std::uint64_t before = screen.history_generation;
  clear_grid_history(screen);
  EXPECT_EQ(screen.history_generation, before + 1);
  EXPECT_TRUE(screen.history.empty());
  EXPECT_EQ(screen.pending_new, 0U);
  EXPECT_TRUE(screen.invalidated);
  EXPECT_EQ(screen.invalidation_cause, GridInvalidationCause::clear_scrollback);
  EXPECT_EQ(invalidation_cause_name(screen.invalidation_cause), "clear-scrollback");
}

TEST_F(DirtyRowsTest, TakingACacheTwiceIsAnInvariantFailure) {
  rebuild_render_cache(screen);
  auto taken = screen.render_cache.take();
  EXPECT_THROW((void)screen.render_cache.take(), GridInvariantError);
  EXPECT_THROW(screen.render_cache.discard(), GridInvariantError);
}

TEST(RowMapTest, ShortMapIsAnInvariantFailure) {
  ScreenGrid s = new_screen_grid(3, 4);
  rotate_row_map_left(s, 3, 1);
  EXPECT_EQ(s.row_map, (std::vector<std::uint64_t>{1, 2, 0}));
  s.row_map.pop_back();
  EXPECT_THROW(rotate_row_map_left(s, 3, 1), GridInvariantError);
}

}  // namespace
}  // namespace plax::terminal
