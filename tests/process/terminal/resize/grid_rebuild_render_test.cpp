#include "process/terminal/resize/grid_rebuild_render.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../grid_fixture.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/general/general_path.hpp"

namespace plax::terminal {
namespace {

using testing::check_row_invariants;
using testing::dump_history;
using testing::dump_rows;
using testing::type;

// A space the program printed reads back from a model as a blank cell; compare with both
// shown alike.
std::string blanks_as_dots(std::string dump) {
  for (char& ch : dump) {
    if (ch == ' ') ch = '.';
  }
  return dump;
}

std::string without_wrap_marks(std::string dump) {
  std::erase(dump, '+');
  return dump;
}

TEST(GridRenderTest, ScreenRenditionRedrawsTheScreenInAModel) {
  TerminalGrid grid(6, 20);
  type(grid, "plain \xE4\xB8\xAD wide\n");
  grid.primary.pen.bold = true;
  grid.primary.pen.fg_color = TerminalColor::rgb(10, 20, 30);
  type(grid, "bold rgb");
  grid.primary.pen = CellStyle{};
  grid.primary.pen.bg_color = TerminalColor::indexed(4);
  type(grid, "\n");
  erase_in_line(grid, 2);  // a row of blue blanks
  grid.primary.pen = CellStyle{};
  type(grid, "\n" + std::string(20, 'z'));  // cursor at the margin, wrap pending
  set_scroll_region(grid, 2, 5);
  cursor_position(grid, 3, 4);
  set_private_mode(grid, 1, true);
  set_private_mode(grid, 25, false);
  grid.primary.pen.italic = true;

  const std::string bytes = render_active_screen_as_escape_sequences(grid);
  vt::ScreenModel model(6, 20, 0);
  model.feed(bytes);
  const ScreenGrid back = screen_grid_from_parser_screen(model);

  EXPECT_EQ(dump_rows(back), blanks_as_dots(dump_rows(grid.primary)));
  EXPECT_EQ(check_row_invariants(back), "");
  const GridRow* blue = back.row_at(2);
  ASSERT_NE(blue, nullptr);
  EXPECT_EQ(blue->cells[19].style.bg_color, TerminalColor::indexed(4));
  const GridRow* bold = back.row_at(1);
  ASSERT_NE(bold, nullptr);
  EXPECT_TRUE(bold->cells[0].style.bold);
  EXPECT_EQ(bold->cells[0].style.fg_color, TerminalColor::rgb(10, 20, 30));
  EXPECT_EQ(back.cursor_row, 2);
  EXPECT_EQ(back.cursor_col, 3);
  EXPECT_EQ(back.scroll_top, 1);
  EXPECT_EQ(back.scroll_bottom, 4);
  EXPECT_TRUE(back.app_cursor);
  EXPECT_FALSE(back.cursor_visible);
  EXPECT_TRUE(back.pen.italic);
  EXPECT_EQ(back.lf_continuation, LfContinuation::screen_model_mark());

  // Once read back, a screen reproduces itself through a model byte for byte.
  TerminalGrid once(6, 20);
  once.primary = back;
  const std::string first = render_active_screen_as_escape_sequences(once);
  vt::ScreenModel second_model(6, 20, 0);
  second_model.feed(first);
  TerminalGrid twice(6, 20);
  twice.primary = screen_grid_from_parser_screen(second_model);
  EXPECT_EQ(render_active_screen_as_escape_sequences(twice), first);
}

TEST(GridRenderTest, PendingWrapSurvivesTheRendition) {
  TerminalGrid grid(3, 10);
  type(grid, std::string(10, 'x'));
  ASSERT_EQ(grid.primary.cursor_col, 10);
  vt::ScreenModel model(3, 10, 0);
  model.feed(render_active_screen_as_escape_sequences(grid));
  model.feed("y");
  EXPECT_EQ(model.row_text(1), "y");
}

TEST(GridRenderTest, LineRenditionFillsScrollBackAndScreen) {
  TerminalGrid grid(3, 10);
  type(grid, "one\n" + std::string(15, 't') + "\nthree\nfour\n> ");
  ASSERT_EQ(grid.primary.history_len(), 3u);
  EXPECT_FALSE(render_lines_as_escape_sequences(TerminalGrid(3, 10).primary).has_value());

  const std::optional<std::string> lines = render_lines_as_escape_sequences(grid.primary);
  ASSERT_TRUE(lines.has_value());
  vt::ScreenModel model(3, 10, 100);
  model.feed(*lines);
  ASSERT_EQ(model.scrollback_size(), 3u);
  EXPECT_EQ(vt::cells_text(model.scrollback_line(0)), "one");
  EXPECT_EQ(vt::cells_text(model.scrollback_line(1)), std::string(10, 't'));
  EXPECT_EQ(vt::cells_text(model.scrollback_line(2)), std::string(5, 't'));
  EXPECT_EQ(model.row_text(0), "three");
  EXPECT_EQ(model.row_text(2), ">");
  EXPECT_EQ(model.cursor().row, 2);
  EXPECT_EQ(model.cursor().col, 2);

  // A grid loaded back from the model keeps the scroll-back.
  TerminalGrid loaded(3, 10);
  load_grid_from_parser_screen(loaded, model);
  EXPECT_EQ(dump_history(loaded.primary),
            "one\n" + std::string(10, 't') + "\n" + std::string(5, 't') + "\n");
  EXPECT_EQ(loaded.primary.invalidation_cause, GridInvalidationCause::active_screen_sync);
}

TEST(GridRenderTest, GridRenditionSwitchesToTheAlternateScreen) {
  TerminalGrid grid(4, 12);
  type(grid, "shell\n$ top");
  set_private_mode(grid, 1049, true);
  type(grid, "PID USER");
  vt::ScreenModel model(4, 12, 0);
  model.feed(render_grid_as_escape_sequences(grid));
  ASSERT_TRUE(model.alternate_screen_active());

  TerminalGrid loaded(4, 12);
  load_grid_from_parser_screen(loaded, model);
  ASSERT_TRUE(loaded.alternate.has_value());
  EXPECT_EQ(dump_rows(*loaded.alternate), blanks_as_dots(dump_rows(*grid.alternate)));
  // Only the alternate screen is loaded; the model's primary screen is read on its own.
  EXPECT_EQ(dump_rows(loaded.primary), dump_rows(TerminalGrid(4, 12).primary));
  EXPECT_EQ(dump_rows(build_primary_screen_from_model(model)),
            blanks_as_dots(dump_rows(grid.primary)));
  EXPECT_EQ(loaded.tab_stops.size(), 12u);
}

TEST(GridRenderTest, GridLoadedFromAModelKeepsAWrapPendingAtTheMargin) {
  // A full row of narrow characters, and one ending in a wide character.
  for (const std::string& row : {std::string(10, 'x'), std::string(8, 'x') + "\xE4\xB8\xAD"}) {
    SCOPED_TRACE(row);
    TerminalGrid direct(3, 10);
    type(direct, row);
    vt::ScreenModel model(3, 10, 0);
    model.feed(row);
    TerminalGrid loaded(3, 10);
    load_grid_from_parser_screen(loaded, model);
    EXPECT_EQ(loaded.primary.cursor_col, 10);
    EXPECT_EQ(loaded.primary.cursor_col, direct.primary.cursor_col);

    type(direct, "y");
    type(loaded, "y");
    EXPECT_EQ(dump_rows(loaded.primary), dump_rows(direct.primary));
    EXPECT_EQ(loaded.primary.cursor_row, 1);
    EXPECT_EQ(loaded.primary.cursor_col, 1);
  }
}

// The model that rebuilds a grid must show what the grid shows and put the next character
// where the grid does: cursors saved and restored with and without a wrap pending (ESC 7/8
// and CSI s/u), broken and stray UTF-8, and character sets the grid does not know.
TEST(GridRenderTest, ModelAndGridAgreeOnAwkwardOutput) {
  using namespace std::string_view_literals;
  const std::string_view cases[] = {
      "ab\xe5\xab\x00\xa6"
      "cd"sv,
      "a\x80"
      "b\xc1"
      "c\xff\xe0\x80"
      "d"sv,
      "x\xef\xbf\xbdy"sv,
      "\x1b(Aab\x1b)[cd\x1b/[ef"sv,
      "\x1b(0lq\x1b(Aqk\x1b(Bq"sv,
      "ab\x1b"
      "7cde\x1b"
      "8Z"sv,
      "abcd\x1b"
      "7e\x1b"
      "8Z"sv,
      "abcde\x1b"
      "7\r\x1b"
      "8Z"sv,
      "abcde\x1b"
      "7\x1b"
      "8Z"sv,
      "ab\x1b[scde\x1b[uZ"sv,
      "abcde\x1b[s\x1b[1;1H\x1b[uZ"sv,
      "x\x1b[sabcde\x1b[uZ\r\nmore"sv,
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    const std::string_view bytes = cases[i];
    TerminalGrid grid(3, 5);
    run_general_parser(grid, bytes);
    vt::ScreenModel model(3, 5, 0);
    model.feed(bytes);
    TerminalGrid loaded(3, 5);
    load_grid_from_parser_screen(loaded, model);
    // The model cannot tell a soft-wrapped row: compare without the wrap marks.
    EXPECT_EQ(without_wrap_marks(dump_rows(loaded.primary)),
              without_wrap_marks(blanks_as_dots(dump_rows(grid.primary))));
    EXPECT_EQ(loaded.primary.cursor_row, grid.primary.cursor_row);
    EXPECT_EQ(loaded.primary.cursor_col, grid.primary.cursor_col);
  }
}

}  // namespace
}  // namespace plax::terminal
