#include <gtest/gtest.h>

#include <string>

#include "../grid_fixture.hpp"
#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/edit/line_feed.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/render_cache.hpp"
#include "process/terminal/grid/row_cell_writes.hpp"
#include "process/terminal/grid/row_queries.hpp"
#include "vt/siphash13.hpp"

namespace plax::terminal {
namespace {

using testing::type;

std::string row_texts(const std::vector<RenderedRow>& rows) {
  std::string out;
  for (const RenderedRow& r : rows) {
    for (const LineRun& run : r.runs) out += run.text;
    out += '\n';
  }
  return out;
}

TEST(RenderCacheTest, DirtySetIsInlineUpTo128Rows) {
  ScreenGrid s128 = new_screen_grid(128, 4);
  rebuild_render_cache(s128);
  EXPECT_TRUE(s128.render_cache.peek()->dirty.is_inline());
  ScreenGrid s129 = new_screen_grid(129, 4);
  rebuild_render_cache(s129);
  EXPECT_EQ(s129.render_cache.peek()->dirty.word_count(), 2U);
}

TEST(RenderCacheTest, OnlyDirtyRowsAreRerendered) {
  TerminalGrid grid(3, 4);
  type(grid, "ab");
  const TerminalStateSummary first = terminal_state_summary(grid);
  const TerminalStateSummary again = terminal_state_summary(grid);
  ASSERT_EQ(first.frame_rows.size(), 3U);
  EXPECT_EQ(first.frame_digests, again.frame_digests);

  // A cell changed behind the cache's back stays invisible until its row is marked.
  GridRow& row = *grid.primary.row_at(1);
  write_cell(row, 0, 'z', {});
  EXPECT_EQ(terminal_state_summary(grid).frame_rows[1].row->runs[0].text, "    ");
  mark_row_dirty(grid.primary, 1);
  EXPECT_EQ(terminal_state_summary(grid).frame_rows[1].row->runs[0].text, "z   ");
}

TEST(RenderCacheTest, ScrollKeepsTheCacheShiftedAndMarksTheNewBottomRow) {
  TerminalGrid grid(3, 4);
  type(grid, "a\nb\nc");
  refresh_render_cache(grid.primary);
  index_line(grid.primary, grid.cols, true);
  const RenderCache* cache = grid.primary.render_cache.peek();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->history_len, 1U);
  EXPECT_TRUE(cache->dirty.test(2));
  EXPECT_FALSE(cache->dirty.test(0));
  EXPECT_EQ(row_texts(screen_rows_snapshot(grid)), "b   \nc   \n    \n");
}

TEST(RenderCacheTest, ScrollBackGrowthOutsideAFullScreenScrollRebuilds) {
  TerminalGrid grid(3, 4);
  refresh_render_cache(grid.primary);
  grid.primary.history.push_back(std::make_shared<const CompactLine>());
  EXPECT_FALSE(render_cache_dirty_rows(grid.primary).has_value());
  refresh_render_cache(grid.primary);
  EXPECT_EQ(grid.primary.render_cache.peek()->history_len, 1U);
}

TEST(StateSummaryTest, ReadsTheActiveScreenAndThePrimaryScrollBack) {
  TerminalGrid grid(3, 4);
  type(grid, "a\nb\nc\nd");
  set_private_mode(grid, 1049, true);
  set_private_mode(grid, 1, true);
  cursor_position(grid, 2, 3);
  grid.active().scroll_bottom = 40;  // stored beyond the last row
  grid.update_count = 7;
  const TerminalStateSummary s = terminal_state_summary(grid);
  EXPECT_TRUE(s.alternate_screen_active);
  EXPECT_EQ(s.scrollback_len, 1U);
  EXPECT_EQ(s.cursor_row, 1);
  EXPECT_EQ(s.cursor_col, 2);
  EXPECT_TRUE(s.app_cursor);
  EXPECT_EQ(s.scroll_bottom, 2);
  EXPECT_EQ(s.screen_sequence, 7U);
  EXPECT_EQ(s.rows, 3);
  EXPECT_EQ(s.cols, 4);
  ASSERT_EQ(s.frame_rows.size(), 3U);
  EXPECT_EQ(s.frame_digests.size(), 3U);
  EXPECT_EQ(s.frame_digests[0], rendered_row_digest(*s.frame_rows[0].row));
}

TEST(RowTextTest, PlainTextPadsGapsAndDropsTrailingBlanks) {
  GridRow row = GridRow::blank(8);
  write_cell(row, 0, 'a', {});
  write_cell(row, 1, 'b', {});
  write_cell(row, 5, 'c', {});
  EXPECT_EQ(row_plain_text(row.cells, 8), "ab   c");

  GridRow wide = GridRow::blank(4);
  write_char_cell(wide, 0, U'界', {}, {}, true);
  make_wide_spacer(wide, 1);
  write_cell(wide, 2, 'x', {});
  EXPECT_EQ(row_plain_text(wide.cells, 4), "界x");

  GridRow latin = GridRow::blank(2);
  write_cell(latin, 0, 0xE9, {});
  EXPECT_EQ(row_plain_text(latin.cells, 2), "\xC3\xA9");

  EXPECT_EQ(row_plain_text(GridRow::blank(80).cells, 80), "");
}

TEST(RowHashTest, HashCoversWrapFlagAndTextOnly) {
  GridRow blank = GridRow::blank(80);
  const std::uint8_t unwrapped[] = {0x00, 0xFF};
  EXPECT_EQ(row_hash(blank), vt::siphash13(unwrapped));
  blank.wrapped = true;
  const std::uint8_t wrapped[] = {0x01, 0xFF};
  EXPECT_EQ(row_hash(blank), vt::siphash13(wrapped));

  GridRow red = GridRow::blank(4);
  GridRow blue = GridRow::blank(4);
  CellStyle r;
  r.fg_color = TerminalColor::indexed(1);
  CellStyle b;
  b.fg_color = TerminalColor::indexed(4);
  write_cell(red, 0, 'x', r);
  write_cell(blue, 0, 'x', b);
  EXPECT_EQ(row_hash(red), row_hash(blue));
}

TEST(RowHashTest, ScreenHashChangesWhenALineScrollsAway) {
  TerminalGrid grid(2, 4);
  type(grid, "a\nb");
  const std::uint64_t before = screen_hash(grid);
  EXPECT_EQ(screen_hash(grid), before);  // cached at this update_count
  // Same visible text after the scroll, but the scroll-back grew.
  index_line(grid.primary, grid.cols, true);
  grid.primary.cursor_col = 0;
  cursor_position(grid, 1, 1);
  type(grid, "a");
  cursor_position(grid, 2, 1);
  type(grid, "b");
  grid.update_count += 1;
  EXPECT_NE(screen_hash(grid), before);
}

TEST(RowHashTest, HashCacheFollowsDirtyRowsAndUsesTwoWordsBeyond128Rows) {
  TerminalGrid grid(200, 4);
  refresh_row_hashes(grid.primary);
  EXPECT_EQ(grid.primary.row_hash_cache.peek()->dirty.word_count(), 2U);
  type(grid, "q");
  refresh_row_hashes(grid.primary);
  EXPECT_EQ(grid.primary.row_hash_cache.peek()->hashes[0], row_hash(*grid.primary.row_at(0)));
}

TEST(TextQueryTest, TrimmedTextDropsTrailingWhiteSpace) {
  const std::vector<LineRun> runs{LineRun{"abc", {}, {}, 3}, LineRun{"   ", {}, {}, 3}};
  EXPECT_EQ(line_text_trimmed(runs), "abc");
  const std::vector<LineRun> nbsp{LineRun{"x\xC2\xA0\xE3\x80\x80", {}, {}, 3}};
  EXPECT_EQ(line_text_trimmed(nbsp), "x");
}

TEST(CopyScreenTest, CopySharesScrollBackAndDetachesPublicationState) {
  TerminalGrid grid(2, 4);
  set_pen_link(grid, "https://l");
  type(grid, "a\nb\nc");
  refresh_row_hashes(grid.primary);
  refresh_render_cache(grid.primary);
  grid.primary.pending_new = 3;
  grid.primary.invalidated = true;
  const ScreenGrid copy = copy_screen_grid(grid.primary);
  EXPECT_EQ(copy.history.front().get(), grid.primary.history.front().get());
  EXPECT_FALSE(copy.row_hash_cache.present());
  EXPECT_TRUE(copy.render_cache.present());
  EXPECT_EQ(copy.pending_new, 0U);
  EXPECT_FALSE(copy.invalidated);
  EXPECT_EQ(copy.invalidation_cause, GridInvalidationCause::none);
  EXPECT_TRUE(copy.pen_link.same_object(grid.primary.pen_link));
  EXPECT_EQ(testing::dump_rows(copy), testing::dump_rows(grid.primary));
}

}  // namespace
}  // namespace plax::terminal
