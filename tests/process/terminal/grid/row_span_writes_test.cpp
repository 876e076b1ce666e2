#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/grid/row_cell_writes.hpp"
#include "process/terminal/grid/row_span_writes.hpp"
#include "process/terminal/grid/row_storage.hpp"

namespace plax::terminal {
namespace {

const std::uint8_t* bytes_of(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::string row_text(const GridRow& row) {
  std::string out;
  for (const GridCell& c : row.cells) {
    if (row.lazily_blank || !c.has_content()) {
      out += '.';
    } else {
      c.append_content(out);
    }
  }
  return out;
}

// A row as a line retire leaves it: logically blank, its first cells still stale.
GridRow stale_row(std::string_view old_text, std::uint16_t cols) {
  GridRow row = GridRow::blank(cols);
  for (std::size_t i = 0; i < old_text.size(); ++i) {
    write_cell(row, static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(old_text[i]), {});
  }
  row.clear_stats();
  row.lazily_blank = true;
  row.lazy_clear_width = static_cast<std::uint16_t>(old_text.size());
  return row;
}

void expect_exact_counters(const GridRow& row) { EXPECT_EQ(row.stats(), compute_row_stats(row)); }

TEST(WriteAsciiSpanTest, DeclinesOverADoubleWidthCharacterOrPastTheRow) {
  GridRow row = GridRow::blank(6);
  write_cell(row, 0, 'a', {});
  write_char_cell(row, 2, U'界', {}, {}, true);
  make_wide_spacer(row, 3);
  const GridRow before = row;
  for (std::uint16_t col : {1, 2, 3}) {
    SCOPED_TRACE(col);
    EXPECT_FALSE(write_ascii_span(row, col, bytes_of("xy"), 2, {}, nullptr));
    EXPECT_EQ(row_text(row), row_text(before));
    EXPECT_EQ(row.stats(), before.stats());
  }
  EXPECT_FALSE(write_ascii_span(row, 5, bytes_of("xy"), 2, {}, nullptr));
  EXPECT_TRUE(write_ascii_span(row, 4, bytes_of("xy"), 2, {}, nullptr));
  EXPECT_EQ(row_text(row), "a.界.xy");  // the spacer shows as "."
  EXPECT_TRUE(write_ascii_span(row, 6, bytes_of(""), 0, {}, nullptr));
}

TEST(WriteAsciiSpanTest, KeepsCountersExactForStylesLinksAndPadColumn) {
  CellStyle red;
  red.fg_color = TerminalColor::indexed(1);
  const SharedLink link = SharedLink::make("https://x");
  GridRow row = GridRow::blank(8);
  row.materialize();
  row.wide_pad_col = 7;
  ASSERT_TRUE(write_ascii_span(row, 0, bytes_of("abc"), 3, red, nullptr));
  ASSERT_TRUE(write_ascii_span(row, 2, bytes_of("de"), 2, {}, &link));
  expect_exact_counters(row);
  EXPECT_EQ(row.styled_cells, 2U);
  EXPECT_EQ(row.linked_cells, 2U);
  EXPECT_EQ(row.used_width, 4);
  EXPECT_TRUE(row.cells[3].link.same_object(link));
  EXPECT_EQ(row.wide_pad_col, std::optional<std::uint16_t>(7));
  ASSERT_TRUE(write_ascii_span(row, 6, bytes_of("fg"), 2, {}, nullptr));
  EXPECT_FALSE(row.wide_pad_col.has_value());
  ASSERT_TRUE(write_ascii_span(row, 0, bytes_of("zzzzzzzz"), 8, {}, nullptr));
  expect_exact_counters(row);
  EXPECT_EQ(row.complex_cells, 0U);
}

TEST(WriteAsciiSpanTest, LazilyBlankRowLosesItsStaleCellsOutsideTheSpan) {
  GridRow row = stale_row("hello", 8);
  CellStyle bold;
  bold.bold = true;
  ASSERT_TRUE(write_ascii_span(row, 2, bytes_of("XY"), 2, bold, nullptr));
  EXPECT_FALSE(row.lazily_blank);
  EXPECT_EQ(row_text(row), "..XY....");
  expect_exact_counters(row);
  EXPECT_EQ(row.used_width, 4);

  GridRow short_row = stale_row("hi", 3);
  EXPECT_FALSE(write_ascii_span(short_row, 2, bytes_of("XY"), 2, {}, nullptr));
  EXPECT_TRUE(short_row.lazily_blank);
}

TEST(WriteStyledSpansTest, WritesEachSpanWithItsStyle) {
  CellStyle red;
  red.fg_color = TerminalColor::indexed(1);
  const std::string_view text = "okerr";
  const std::array<StyleSpanInput, 2> spans{StyleSpanInput{{}, 0, 2}, StyleSpanInput{red, 2, 5}};

  GridRow row = GridRow::blank(8);
  row.materialize();
  write_cell(row, 0, 'q', red);
  ASSERT_TRUE(write_styled_spans(row, 1, bytes_of(text), text.size(), spans, 5));
  EXPECT_EQ(row_text(row), "qokerr..");
  EXPECT_EQ(row.cells[1].style, CellStyle{});
  EXPECT_EQ(row.cells[5].style, red);
  expect_exact_counters(row);

  GridRow lazy = stale_row("abcdefgh", 8);
  ASSERT_TRUE(write_styled_spans(lazy, 0, bytes_of(text), text.size(), spans, 5));
  EXPECT_EQ(row_text(lazy), "okerr...");
  expect_exact_counters(lazy);
  EXPECT_EQ(lazy.styled_cells, 3U);
}

TEST(WriteStyledSpansTest, DeclinesWithoutChangingAnything) {
  const std::string_view text = "abcd";
  const std::array<StyleSpanInput, 1> whole{StyleSpanInput{{}, 0, 4}};
  const std::array<StyleSpanInput, 1> backwards{StyleSpanInput{{}, 3, 1}};
  const std::array<StyleSpanInput, 1> past_input{StyleSpanInput{{}, 2, 6}};
  GridRow wide = GridRow::blank(6);
  write_char_cell(wide, 1, U'界', {}, {}, true);
  make_wide_spacer(wide, 2);

  struct Case {
    const char* name;
    GridRow row;
    std::span<const StyleSpanInput> spans;
    std::size_t total;
    std::uint16_t col;
  };
  const Case cases[] = {
      {"spans without length", GridRow::blank(6), whole, 0, 0},
      {"length without spans", GridRow::blank(6), {}, 4, 0},
      {"row too short", GridRow::blank(6), whole, 4, 3},
      {"span ends before it starts", GridRow::blank(6), backwards, 2, 0},
      {"span past the input", GridRow::blank(6), past_input, 4, 0},
      {"more bytes than the length", GridRow::blank(6), whole, 3, 0},
      {"double-width character in the way", wide, whole, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GridRow row = c.row;
    EXPECT_FALSE(write_styled_spans(row, c.col, bytes_of(text), text.size(), c.spans, c.total));
    EXPECT_EQ(row_text(row), row_text(c.row));
    EXPECT_EQ(row.stats(), c.row.stats());
  }
  GridRow row = GridRow::blank(2);
  EXPECT_TRUE(write_styled_spans(row, 0, bytes_of(text), text.size(), {}, 0));
}

}  // namespace
}  // namespace plax::terminal
