#include <gtest/gtest.h>

#include <vector>

#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/grid/compact_line.hpp"
#include "process/terminal/grid/rendered_row.hpp"
#include "process/terminal/grid/row_cell_writes.hpp"
#include "process/terminal/grid/row_queries.hpp"

namespace plax::terminal {
namespace {

CellStyle fg(std::uint8_t index) {
  CellStyle s;
  s.fg_color = TerminalColor::indexed(index);
  return s;
}
CellStyle bg(std::uint8_t index) {
  CellStyle s;
  s.bg_color = TerminalColor::indexed(index);
  return s;
}

// Builds cells from text: each byte an inline cell with the style.
std::vector<GridCell> cells(std::string_view text, CellStyle style = {}, SharedLink link = {}) {
  std::vector<GridCell> out(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out[i].inline_char = true;
    out[i].inline_code = static_cast<std::uint8_t>(text[i]);
    out[i].style = style;
    out[i].link = link;
  }
  return out;
}

GridCell text_cell(std::string_view text, bool wide = false) {
  GridCell c;
  c.text.assign(text);
  c.wide = wide;
  return c;
}

std::string expanded_text(const CompactLine& line) {
  std::string out;
  for (const LineRun& r : expand_compact_line(line).first) out += r.text;
  return out;
}

TEST(CompactLineTest, EmptyRowIsAsciiWithASpaceOnlyWhenWrapped) {
  const CompactLine plain = encode_compact_line(std::span<const GridCell>(), false);
  ASSERT_TRUE(std::holds_alternative<CompactLine::Ascii>(plain.form));
  EXPECT_EQ(std::get<CompactLine::Ascii>(plain.form).text, "");
  const CompactLine wrapped = encode_compact_line(std::span<const GridCell>(), true);
  EXPECT_EQ(std::get<CompactLine::Ascii>(wrapped.form).text, " ");
  EXPECT_TRUE(wrapped.wrapped);
}

TEST(CompactLineTest, FormsFollowTheRowMakeUp) {
  const auto hello = cells("hello");
  EXPECT_TRUE(std::holds_alternative<CompactLine::Ascii>(encode_compact_line(hello, false).form));

  CellStyle bold_red = fg(1);
  bold_red.bold = true;
  const CompactLine styled = encode_compact_line(cells("hello", bold_red), false);
  ASSERT_TRUE(std::holds_alternative<CompactLine::StyledAscii>(styled.form));
  const auto& spans = std::get<CompactLine::StyledAscii>(styled.form).spans;
  ASSERT_EQ(spans.size(), 1U);
  EXPECT_EQ(spans[0], (StyleSpan{bold_red, 0, 5}));

  const CompactLine linked =
      encode_compact_line(cells("go", {}, SharedLink::make("https://x")), false);
  ASSERT_TRUE(std::holds_alternative<CompactLine::Runs>(linked.form));
  const auto& runs = std::get<CompactLine::Runs>(linked.form).runs;
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].link, std::optional<std::string>("https://x"));

  auto mixed = cells("red", fg(1));
  for (GridCell& c : cells("   ", bg(4))) {
    c.inline_char = false;
    mixed.push_back(c);
  }
  const CompactLine two = encode_compact_line(mixed, false);
  ASSERT_TRUE(std::holds_alternative<CompactLine::LinkedAscii>(two.form));
  const auto& lspans = std::get<CompactLine::LinkedAscii>(two.form).spans;
  ASSERT_EQ(lspans.size(), 2U);
  EXPECT_FALSE(lspans[0].link.has_value());
  EXPECT_EQ(lspans[1].start, 3);
  EXPECT_EQ(two.column_count(), 6U);
}

TEST(CompactLineTest, ControlByteNeverBecomesStyledAscii) {
  auto row = cells("a b", fg(2));
  row[1].inline_char = false;
  row[1].text.assign("\t");
  const CompactLine line = encode_compact_line(row, false);
  EXPECT_FALSE(std::holds_alternative<CompactLine::StyledAscii>(line.form));
  EXPECT_EQ(expanded_text(line), "a\tb");
}

TEST(CompactLineTest, NonAsciiWideAndCombiningPickRunsOrCells) {
  std::vector<GridCell> accented{text_cell("é"), text_cell("x")};
  EXPECT_TRUE(std::holds_alternative<CompactLine::Runs>(encode_compact_line(accented, false).form));

  std::vector<GridCell> wide{text_cell("a"), text_cell("界", true), GridCell{}};
  wide[2].wide_spacer = true;
  const CompactLine w = encode_compact_line(wide, false);
  ASSERT_TRUE(std::holds_alternative<CompactLine::Cells>(w.form));
  EXPECT_EQ(std::get<CompactLine::Cells>(w.form).cells.size(), 2U);
  EXPECT_EQ(w.column_count(), 3U);

  std::vector<GridCell> combining{text_cell("e\xCC\x81")};
  EXPECT_TRUE(
      std::holds_alternative<CompactLine::Cells>(encode_compact_line(combining, false).form));
}

TEST(CompactLineTest, RoundTripKeepsTextStyleAndLinks) {
  struct Case {
    const char* name;
    std::vector<GridCell> row;
  };
  std::vector<GridCell> styled = cells("ab", fg(3));
  for (GridCell& c : cells("cd", fg(5))) styled.push_back(c);
  std::vector<GridCell> linked = cells("x", {}, SharedLink::make("u1"));
  for (GridCell& c : cells("yz", {}, SharedLink::make("u2"))) linked.push_back(c);
  std::vector<GridCell> wide{text_cell("界", true), GridCell{}, text_cell("q")};
  wide[1].wide_spacer = true;
  const std::vector<Case> cases{{"ascii", cells("plain text")},
                                {"styled", styled},
                                {"linked", linked},
                                {"runs", {text_cell("é"), text_cell("ü")}},
                                {"cells", wide}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompactLine line = encode_compact_line(c.row, true);
    const RenderedRow direct = render_row_runs(c.row, true);
    auto [runs, wrapped] = expand_compact_line(line);
    EXPECT_TRUE(wrapped);
    std::string a;
    std::string b;
    for (const LineRun& r : runs) a += r.text;
    for (const LineRun& r : direct.runs) b += r.text;
    EXPECT_EQ(a, b);
    std::uint64_t width = 0;
    for (const LineRun& r : runs) width += r.width;
    EXPECT_EQ(width, line.column_count());
    // Style and link of every column survive the trip.
    std::vector<std::pair<CellStyle, std::optional<std::string>>> got, want;
    for (const LineRun& r : runs) {
      for (std::size_t i = 0; i < r.width; ++i) got.emplace_back(r.style, r.link);
    }
    for (const LineRun& r : direct.runs) {
      for (std::size_t i = 0; i < r.width; ++i) want.emplace_back(r.style, r.link);
    }
    EXPECT_EQ(got, want);
  }
}

TEST(CompactLineTest, ExpansionGivesOneRunPerSpan) {
  const CellStyle red = fg(1);
  const CompactLine styled{CompactLine::StyledAscii{"abcdef", {{red, 0, 2}, {{}, 2, 4}}}, false};
  const std::vector<LineRun> runs = expand_compact_line(styled).first;
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0], (LineRun{"ab", std::nullopt, red, 2}));
  EXPECT_EQ(runs[1], (LineRun{"cdef", std::nullopt, {}, 4}));

  const CompactLine linked{
      CompactLine::LinkedAscii{"goto", {{std::string("https://x"), {}, 0, 2}, {{}, red, 2, 2}}},
      true};
  auto [lruns, wrapped] = expand_compact_line(linked);
  EXPECT_TRUE(wrapped);
  ASSERT_EQ(lruns.size(), 2U);
  EXPECT_EQ(lruns[0].link, std::optional<std::string>("https://x"));
  EXPECT_FALSE(lruns[1].link.has_value());

  EXPECT_TRUE(expand_compact_line(CompactLine{CompactLine::Ascii{""}, false}).first.empty());
  const CompactLine long_line{CompactLine::Ascii{std::string(70000, 'x')}, false};
  EXPECT_EQ(expand_compact_line(long_line).first.at(0).width, 65535);
}

TEST(CompactLineTest, DamagedSpansExpandWithoutAborting) {
  // A span whose bytes are not UTF-8 keeps its width with empty text.
  const CompactLine bad_bytes{CompactLine::StyledAscii{"a\xFF", {{fg(2), 0, 2}}}, false};
  EXPECT_EQ(expand_compact_line(bad_bytes).first.at(0), (LineRun{"", std::nullopt, fg(2), 2}));

  // A span reaching past the text is left out; the spans before it still expand.
  const CompactLine past_end{CompactLine::StyledAscii{"abc", {{{}, 0, 2}, {fg(3), 2, 5}}}, false};
  std::vector<LineRun> runs;
  ASSERT_NO_THROW(runs = expand_compact_line(past_end).first);
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].text, "ab");

  const CompactLine linked_past_end{CompactLine::LinkedAscii{"", {{std::nullopt, {}, 4, 1}}},
                                    false};
  EXPECT_TRUE(expand_compact_line(linked_past_end).first.empty());
}

TEST(CompactLineTest, CellsForRowDescriptionSkipSpacers) {
  EXPECT_EQ(cells_for_compact_line(CompactRowDescription::blank(0), true).size(), 1U);
  EXPECT_EQ(cells_for_compact_line(CompactRowDescription::blank(4), false).size(), 4U);
  std::vector<GridCell> wide{text_cell("界", true), GridCell{}, text_cell("q"), text_cell("r")};
  wide[1].wide_spacer = true;
  const auto out = cells_for_compact_line(CompactRowDescription::slice(wide, 3), false);
  ASSERT_EQ(out.size(), 2U);
  EXPECT_EQ(out[1].text.view(), "q");
}

TEST(RowRenderTest, RowsRenderIntoRunsOfOneStyleAndLink) {
  GridRow ab = GridRow::blank(2);
  write_cell(ab, 0, 'a', {});
  write_cell(ab, 1, 'b', {});
  const RenderedRow r1 = render_grid_row(ab);
  ASSERT_EQ(r1.runs.size(), 1U);
  EXPECT_EQ(r1.runs[0].text, "ab");
  EXPECT_EQ(r1.runs[0].width, 2);

  GridRow mixed = GridRow::blank(4);
  write_cell(mixed, 0, 'a', {});
  write_char_cell(mixed, 1, U'界', {}, {}, true);
  make_wide_spacer(mixed, 2);
  write_cell(mixed, 3, 'b', {});
  const RenderedRow r2 = render_grid_row(mixed);
  ASSERT_EQ(r2.runs.size(), 3U);
  EXPECT_EQ(r2.runs[1].text, "界");
  EXPECT_EQ(r2.runs[1].width, 2);
  EXPECT_EQ(r2.runs[2].text, "b");

  GridRow combining = GridRow::blank(2);
  write_code_point_cell(combining, 0, U'x', {});
  combining.update_cell(0, [](GridCell& c) { c.text.assign("e\xCC\x81"); });
  write_code_point_cell(combining, 1, U'é', {});
  const RenderedRow r3 = render_grid_row(combining);
  ASSERT_EQ(r3.runs.size(), 2U);
  EXPECT_EQ(r3.runs[0].width, 1);

  const SharedLink one = SharedLink::make("u1");
  GridRow links = GridRow::blank(3);
  write_char_cell(links, 0, 'x', {}, one, false);
  write_char_cell(links, 1, 'y', {}, SharedLink::make("u1"), false);
  write_char_cell(links, 2, 'z', {}, SharedLink::make("u2"), false);
  const RenderedRow r4 = render_grid_row(links);
  ASSERT_EQ(r4.runs.size(), 2U);
  EXPECT_EQ(r4.runs[0].text, "xy");

  GridRow styled = GridRow::blank(3);
  write_cell(styled, 0, 'a', fg(1));
  write_cell(styled, 1, 'b', fg(2));
  write_cell(styled, 2, 'c', fg(2));
  const RenderedRow r5 = render_grid_row(styled);
  ASSERT_EQ(r5.runs.size(), 2U);
  EXPECT_EQ(r5.runs[1].text, "bc");
}

TEST(RowRenderTest, LazilyBlankRowsRenderAsSpaces) {
  const RenderedRow r = render_grid_row(GridRow::blank(80));
  ASSERT_EQ(r.runs.size(), 1U);
  EXPECT_EQ(r.runs[0].text, std::string(80, ' '));
  GridRow none;
  none.lazily_blank = true;
  EXPECT_EQ(render_grid_row(none).runs[0].width, 1);
}

}  // namespace
}  // namespace plax::terminal
