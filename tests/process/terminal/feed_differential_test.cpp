// The same bytes must leave the same grid whichever way they arrive: fed whole, split at
// every offset, one byte at a time, through the feed pipeline (direct ingest first) or
// through the general parser alone.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "feed_sample_output.hpp"
#include "grid_fixture.hpp"
#include "process/terminal/general/general_path.hpp"
#include "process/terminal/grid/row_queries.hpp"
#include "process/terminal/output_feed.hpp"

namespace plax::terminal {
namespace {

constexpr std::uint64_t kRoomyHistory = 100000;

std::string color_text(const TerminalColor& c) {
  switch (c.tag) {
    case ColorTag::indexed:
      return fmt::format("i{}", c.p0);
    case ColorTag::rgb:
      return fmt::format("#{:02x}{:02x}{:02x}", c.p0, c.p1, c.p2);
    default:
      return "d";
  }
}

std::string style_text(const CellStyle& s) {
  return fmt::format("{}{}{}{}{}{}{}{}/{}/{}", s.bold ? 'B' : '-', s.dim ? 'D' : '-',
                     s.italic ? 'I' : '-', s.underline ? 'U' : '-', s.inverse ? 'R' : '-',
                     s.strikethrough ? 'S' : '-', s.blink ? 'K' : '-', s.hidden ? 'H' : '-',
                     color_text(s.fg_color), color_text(s.bg_color));
}

std::string link_text(const SharedLink& link) {
  if (!link) return {};
  return " link=" + std::string(link.uri());
}

/// Every visible fact of a screen: cells with style, link and width, wrap flags, cursor,
/// pen, modes, scroll region and the scroll-back as runs.
std::string dump_screen_fully(const ScreenGrid& s, std::uint16_t cols) {
  std::string out = fmt::format(
      "cursor {},{} region {}-{} origin {} pen {}{} wrap {} insert {} newline {} visible {} "
      "shape {} keypad {} appcursor {} paste {} focus {} mouse {}/{} sync {} charset {}/{}/{} "
      "saved {} {},{}\n",
      s.cursor_row, s.cursor_col, s.scroll_top, s.scroll_bottom, s.origin_mode, style_text(s.pen),
      link_text(s.pen_link), s.autowrap, s.insert_mode, s.newline_mode, s.cursor_visible,
      static_cast<int>(s.cursor_shape), s.app_keypad, s.app_cursor, s.bracketed_paste,
      s.focus_reporting, static_cast<int>(s.mouse_mode), static_cast<int>(s.mouse_encoding),
      s.synchronized_output, static_cast<int>(s.charset_g0), static_cast<int>(s.charset_g1),
      s.active_charset, s.saved_cursor_valid, s.saved_cursor_row, s.saved_cursor_col);
  for (std::uint16_t r = 0; r < s.screen_rows; ++r) {
    const GridRow* row = s.row_at(r);
    out += fmt::format("{:3}{}|", r, row != nullptr && row->wrapped ? '+' : ' ');
    if (row == nullptr) {
      out += "absent\n";
      continue;
    }
    CellStyle last;
    for (std::size_t c = 0; c < cols && c < row->cells.size(); ++c) {
      if (row->lazily_blank) break;
      const GridCell& cell = row->cells[c];
      if (cell.wide_spacer) continue;
      if (!(cell.style == last)) {
        out += "{" + style_text(cell.style) + "}";
        last = cell.style;
      }
      if (cell.link) out += "{" + link_text(cell.link) + "}";
      std::string content;
      cell.append_content(content);
      out += content.empty() ? std::string(".") : content;
      if (cell.wide) out += "{w}";
    }
    out += "|\n";
  }
  out += fmt::format("history {}\n", s.history.size());
  for (const SharedCompactLine& line : s.history) {
    auto [runs, wrapped] = expand_compact_line(*line);
    for (const LineRun& run : runs) {
      out += "[" + style_text(run.style) + (run.link ? " link=" + *run.link : "") + "]" + run.text;
    }
    out += wrapped ? "+\n" : "\n";
  }
  return out;
}

std::string dump_grid(const TerminalGrid& grid) {
  std::string out = fmt::format("size {}x{} tabs", grid.rows, grid.cols);
  for (std::size_t c = 0; c < grid.tab_stops.size(); ++c) {
    if (grid.tab_stops[c] != 0) out += fmt::format(" {}", c);
  }
  out += "\nprimary\n" + dump_screen_fully(grid.primary, grid.width());
  if (grid.alternate) out += "alternate\n" + dump_screen_fully(*grid.alternate, grid.width());
  return out;
}

TerminalGrid new_grid(std::uint16_t rows, std::uint16_t cols) {
  TerminalGrid grid(rows, cols);
  grid.history_limit = kRoomyHistory;
  return grid;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string general_only(std::string_view input, std::uint16_t rows, std::uint16_t cols) {
  TerminalGrid grid = new_grid(rows, cols);
  run_general_parser(grid, bytes_of(input));
  return dump_grid(grid);
}

/// Feeds the input through the pipeline cut at the given offsets (ascending).
std::string fed_in_chunks(std::string_view input, const std::vector<std::size_t>& cuts,
                          std::uint16_t rows, std::uint16_t cols) {
  TerminalGrid grid = new_grid(rows, cols);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    feed_output_chunk(grid, input.substr(from, cut - from));
    from = cut;
  }
  feed_output_chunk(grid, input.substr(from));
  const std::string problem = testing::check_row_invariants(grid.active());
  EXPECT_EQ(problem, "");
  return dump_grid(grid);
}

struct Sample {
  std::string name;
  std::string bytes;
};

std::vector<Sample> samples_for_every_split() {
  std::vector<Sample> out = {
      {"compiler log", samples::compiler_log(6)},
      {"ls -l", samples::ls_listing(12)},
      {"full-screen redraw", samples::tui_redraw(8, 30, 2)},
      {"long colour lines", samples::long_colour_lines(2)},
  };
  const std::vector<std::string> edges = samples::edge_cases();
  for (std::size_t i = 0; i < edges.size(); ++i) {
    out.push_back({fmt::format("edge case {}", i), edges[i]});
  }
  std::string all;
  for (const std::string& e : edges) all += e;
  out.push_back({"edge cases together", all});
  return out;
}

struct GridSize {
  int rows = 0;
  int cols = 0;
  /// Every stride-th offset is tried as the cut.
  std::size_t stride = 1;
};

class FeedDifferentialTest : public ::testing::TestWithParam<GridSize> {};

TEST_P(FeedDifferentialTest, WholeSplitAndGeneralPathAgree) {
  const auto [rows, cols, stride] = GetParam();
  const auto r = static_cast<std::uint16_t>(rows);
  const auto c = static_cast<std::uint16_t>(cols);
  for (const Sample& sample : samples_for_every_split()) {
    SCOPED_TRACE(sample.name);
    const std::string reference = general_only(sample.bytes, r, c);
    ASSERT_EQ(fed_in_chunks(sample.bytes, {}, r, c), reference);
    for (std::size_t cut = 1; cut < sample.bytes.size(); cut += stride) {
      const std::string split = fed_in_chunks(sample.bytes, {cut}, r, c);
      ASSERT_EQ(split, reference) << "split at " << cut;
    }
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < sample.bytes.size(); ++cut) every_byte.push_back(cut);
    ASSERT_EQ(fed_in_chunks(sample.bytes, every_byte, r, c), reference) << "one byte at a time";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FeedDifferentialTest,
                         ::testing::Values(GridSize{6, 17, 1}, GridSize{24, 80, 3}));

TEST(FeedDifferentialLargeTest, LongOutputInReadSizedChunksMatchesTheGeneralPath) {
  std::string input = samples::compiler_log(200) + samples::ls_listing(400) +
                      samples::tui_redraw(24, 80, 6) + samples::long_colour_lines(40) +
                      samples::plain_text(50000);
  for (const std::string& e : samples::edge_cases()) input += e;
  const std::string reference = general_only(input, 24, 80);
  // Chunk sizes that do not divide anything evenly, so cuts land everywhere.
  for (std::size_t step : {4096U, 997U, 61U}) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = step; at < input.size(); at += step) cuts.push_back(at);
    EXPECT_EQ(fed_in_chunks(input, cuts, 24, 80), reference) << "chunks of " << step;
  }
}

TEST(FeedDifferentialLargeTest, CommonOutputNeverLeavesTheDirectPath) {
  const std::vector<Sample> common = {
      {"compiler log", samples::compiler_log(40)},
      {"ls -l", samples::ls_listing(100)},
      {"full-screen redraw", samples::tui_redraw(24, 80, 3)},
      {"plain text", samples::plain_text(20000)},
  };
  for (const Sample& sample : common) {
    SCOPED_TRACE(sample.name);
    TerminalGrid grid = new_grid(24, 80);
    const OutputFeedReport report = feed_output_chunk(grid, sample.bytes);
    EXPECT_EQ(report.fallback_trace.fallbacks, 0U);
    EXPECT_EQ(report.fallback_trace.direct_complete, 1U);
    EXPECT_TRUE(grid.direct_ingest_active);
  }
}

TEST(FeedDifferentialLargeTest, TrimmedScrollBackKeepsTheNewestLinesWhateverTheChunking) {
  const std::string input = samples::ls_listing(700);
  std::vector<std::string> histories;
  for (std::size_t step : {input.size(), std::size_t{4096}, std::size_t{333}}) {
    TerminalGrid grid(24, 80);
    grid.history_limit = 500;
    for (std::size_t at = 0; at < input.size(); at += step) {
      feed_output_chunk(grid, std::string_view(input).substr(at, step));
    }
    EXPECT_EQ(grid.primary.history.size(), 500U);
    histories.push_back(testing::dump_history(grid.primary));
  }
  EXPECT_EQ(histories[0], histories[1]);
  EXPECT_EQ(histories[0], histories[2]);
}

}  // namespace
}  // namespace plax::terminal
