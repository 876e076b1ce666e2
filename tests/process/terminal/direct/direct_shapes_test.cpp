#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

#include "../grid_fixture.hpp"
#include "direct_test_support.hpp"
#include "process/terminal/direct/bulk_lines.hpp"
#include "process/terminal/direct/literal_idioms.hpp"
#include "process/terminal/direct/styled_row_append.hpp"

namespace plax::terminal {
namespace {

using testing::bytes_of;
using testing::check_row_invariants;
using testing::deep_dump;

// A grid prepared by the general path, fed once through direct ingest and once through the
// general path alone; both must end in the same state.
struct ShapeCase {
  std::string name;
  std::uint16_t rows;
  std::uint16_t cols;
  std::string setup;
  std::string bytes;
  std::function<void(const DirectIngestProfile&, const TerminalGrid&)> check;
};

void run_shape_case(const ShapeCase& c) {
  SCOPED_TRACE(c.name);
  TerminalGrid direct(c.rows, c.cols);
  TerminalGrid general(c.rows, c.cols);
  run_general_parser(direct, c.setup);
  run_general_parser(general, c.setup);

  DirectRunProfile profile;
  const DirectRunResult run = run_direct_mode(direct, bytes_of(c.bytes), nullptr, &profile);
  EXPECT_EQ(run.status, DirectRunStatus::completed);
  EXPECT_EQ(run.consumed, c.bytes.size());
  run_general_parser(general, c.bytes);

  EXPECT_EQ(deep_dump(direct), deep_dump(general));
  EXPECT_EQ(check_row_invariants(direct.primary), "");
  if (c.check) c.check(profile.counts, direct);
}

std::string numbered_lines(int n, std::string_view prefix = "line") {
  std::string out;
  for (int i = 0; i < n; ++i) out += fmt::format("{} {}\r\n", prefix, i);
  return out;
}

std::string styled_rows(int n, int segments_per_row, bool identical) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    for (int s = 0; s < segments_per_row; ++s) {
      out +=
          fmt::format("\x1b[{}m{}", 31 + s % 7, identical ? 'x' : static_cast<char>('a' + i % 26));
    }
    out += "\x1b[0m\r\n";
  }
  return out;
}

const std::string kPrompt = "\x1b[1;32muser@host\x1b[0m:~$ ";

TEST(DirectShapesTest, EveryShapeLeavesTheGridAsTheGeneralPathDoes) {
  const std::string reset3 =
      std::string(kResetIdiom) + std::string(kResetIdiom) + std::string(kResetIdiom);
  const ShapeCase cases[] = {
      {"bulk lines from the bottom row", 24, 80, "\x1b[24;1H", numbered_lines(100),
       [](const DirectIngestProfile& p, const TerminalGrid& g) {
         EXPECT_EQ(p.bulk_applications, 1U);
         EXPECT_EQ(p.bulk_lines, 100U);
         EXPECT_EQ(g.primary.history_len(), 100U);
         EXPECT_EQ(g.primary.pending_new, 100U);
       }},
      {"lines that start at the top", 6, 20, "old\r\n", numbered_lines(30),
       [](const DirectIngestProfile& p, const TerminalGrid&) {
         EXPECT_EQ(p.bulk_applications, 1U);
         EXPECT_EQ(p.multi_line_batch_lines, 30U);
       }},
      {"a line wider than the screen inside a batch", 4, 10, "\x1b[4;1H",
       numbered_lines(6) + "0123456789abcdef\r\n" + numbered_lines(7), nullptr},
      {"lines with a coloured pen", 5, 20, "\x1b[5;1H\x1b[31m", numbered_lines(9), nullptr},
      {"lines in the alternate screen", 5, 20, "\x1b[?1049h\x1b[5;1H", numbered_lines(9), nullptr},
      {"three lines on three rows", 3, 10, "\x1b[3;1H", "abc\r\ndef\r\n",
       [](const DirectIngestProfile& p, const TerminalGrid&) {
         EXPECT_EQ(p.bulk_applications, 1U);
         EXPECT_EQ(p.text_runs, 2U);
         EXPECT_EQ(p.control_bytes, 4U);
         EXPECT_EQ(p.multi_line_batches, 1U);
         EXPECT_EQ(p.multi_line_batch_lines, 2U);
       }},
      {"two lines on a tall screen", 24, 10, "\x1b[24;1H", "abc\r\ndef\r\n",
       [](const DirectIngestProfile& p, const TerminalGrid&) {
         EXPECT_EQ(p.bulk_applications, 0U);
       }},
      {"reset idiom three times", 5, 20, "\x1b[?25l\x1b[?7l\x1b[31mab", reset3 + "x",
       [](const DirectIngestProfile& p, const TerminalGrid& g) {
         EXPECT_EQ(p.reset_idiom_copies, 3U);
         EXPECT_EQ(p.fused_sgr_sequences, 6U);
         EXPECT_EQ(p.control_bytes, 3U);
         EXPECT_TRUE(g.primary.cursor_visible);
         EXPECT_TRUE(g.primary.autowrap);
       }},
      {"reset idiom in the alternate screen", 5, 20, "\x1b[?1049h\x1b[?25l", reset3, nullptr},
      {"frame idiom twice", 5, 20, "\x1b[5 q\x1b[44mab",
       std::string(kFrameIdiom) + std::string(kFrameIdiom),
       [](const DirectIngestProfile& p, const TerminalGrid& g) {
         EXPECT_EQ(p.frame_idiom_copies, 2U);
         EXPECT_EQ(p.fused_runs, 1U);
         EXPECT_EQ(p.fused_tokens, 18U);
         EXPECT_TRUE(g.primary.synchronized_output);
       }},
      {"mode run of two modes", 5, 20, "", "\x1b[?25l\x1b[?7lab",
       [](const DirectIngestProfile& p, const TerminalGrid&) { EXPECT_EQ(p.fused_runs, 1U); }},
      {"mode run with SGR, CR and cursor style", 5, 20, "abc",
       "\x1b[?2026h\x1b[1m\r\x1b[ q\x1b[?2031h\x1b[?25l\x1b[39;49mX",
       [](const DirectIngestProfile& p, const TerminalGrid& g) {
         EXPECT_EQ(p.fused_tokens, 7U);
         EXPECT_EQ(g.color_scheme_updates, 1);
       }},
      {"SGR pair alone is no mode run", 5, 20, "", "\x1b[0m\x1b[39mab",
       [](const DirectIngestProfile& p, const TerminalGrid&) { EXPECT_EQ(p.fused_runs, 0U); }},
      {"mode run stops before a reset idiom", 5, 20, "ab", "\x1b[?25l" + reset3,
       [](const DirectIngestProfile& p, const TerminalGrid&) {
         EXPECT_EQ(p.reset_idiom_copies, 3U);
       }},
      {"control trace block", 6, 80, "\x1b[6;1H",
       "\x1b[0mCONTROLTRACE start\r\n\x1b[2Kerase-line\r\x1b[1Gcol1 \x1b[31mcontrol-red\x1b[39m "
       "\x1b]8;;" +
           std::string(kControlTraceUrl) + "\x1b\\link\x1b]8;;\x1b\\ \x1b[0mreset\r\n",
       [](const DirectIngestProfile& p, const TerminalGrid& g) {
         EXPECT_EQ(p.text_runs, 8U);
         EXPECT_EQ(g.last_printed, 0x74U);
         const GridRow* row = g.primary.row_at(4);
         ASSERT_NE(row, nullptr);
         EXPECT_EQ(std::string(row->cells[17].link.uri()), kControlTraceUrl);
         EXPECT_FALSE(row->cells[21].link);
       }},
      {"control trace block, LF variant, mid-screen", 8, 40, "\x1b[3;4Hxy\x1b[4;1Hbelow",
       "\x1b[0mCONTROLTRACE start\n\x1b[2Kerase-line\r\x1b[1Gcol1 \x1b[31mcontrol-red\x1b[39m "
       "\x1b]8;;" +
           std::string(kControlTraceUrl) + "\x1b\\link\x1b]8;;\x1b\\ \x1b[0mreset\n",
       [](const DirectIngestProfile& p, const TerminalGrid& g) {
         EXPECT_EQ(p.text_runs, 8U);
         EXPECT_EQ(g.primary.cursor_col, 27);
       }},
      {"trace line after text", 5, 20, "abc", "\x1b[0mreset\n",
       [](const DirectIngestProfile& p, const TerminalGrid& g) {
         EXPECT_EQ(p.text_runs, 1U);
         EXPECT_EQ(g.primary.cursor_col, 8);
         EXPECT_EQ(g.primary.cursor_row, 1);
       }},
      {"trace line that does not fit", 5, 20, "0123456789012345", "\x1b[0mCONTROLTRACE start\r\n",
       nullptr},
      {"styled rows scrolling a full screen", 24, 80, "\x1b[24;1H", styled_rows(60, 5, false),
       [](const DirectIngestProfile& p, const TerminalGrid& g) {
         EXPECT_EQ(p.bulk_applications, 1U);
         EXPECT_EQ(p.bulk_lines, 60U);
         EXPECT_EQ(g.primary.history_len(), 60U);
       }},
      {"styled rows with a plain row", 3, 20, "\x1b[3;1H",
       "\x1b[1mab\x1b[0m\r\nplain\r\ncd\x1b[32mef\x1b[0m\r\r\n", nullptr},
      {"styled rows whose pen stays bold", 3, 20, "\x1b[3;1H",
       "\x1b[1mab\x1b[0m\r\n\x1b[1mcd\r\n\x1b[0mx\r\n", nullptr},
      {"styled rows, third too wide", 3, 6, "\x1b[3;1H",
       "\x1b[1mab\x1b[0m\r\n\x1b[2mcd\x1b[0m\r\n\x1b[3mefghijk\x1b[0m\r\n", nullptr},
      {"styled segments on one row", 4, 30, "ab", "\x1b[31mred\x1b[1;32mgreen\x1b[0m plain",
       [](const DirectIngestProfile& p, const TerminalGrid&) { EXPECT_EQ(p.text_runs, 3U); }},
      {"styled segments too wide for the row", 4, 10, "abcd", "\x1b[31mredred\x1b[32mgreen",
       nullptr},
      {"styled segments up to the right margin", 4, 10, "abcd", "\x1b[31mred\x1b[32mgre", nullptr},
      {"prompt at the pending-wrap position", 4, 10, "0123456789", kPrompt, nullptr},
  };
  for (const ShapeCase& c : cases) run_shape_case(c);
}

TEST(DirectShapesTest, LargeBatchesShareRepeatedScrollBackLines) {
  TerminalGrid grid(24, 80);
  run_general_parser(grid, "\x1b[24;1H");
  const std::string rows = styled_rows(300, 30, true);
  DirectRunProfile profile;
  ASSERT_EQ(run_direct_mode(grid, bytes_of(rows), nullptr, &profile).status,
            DirectRunStatus::completed);
  EXPECT_EQ(profile.counts.bulk_applications, 1U);
  const auto& history = grid.primary.history;
  ASSERT_EQ(history.size(), 300U);
  // The 23 old rows, then 277 batch rows sharing one line.
  for (std::size_t i = 24; i < history.size(); ++i) EXPECT_EQ(history[i], history[23]);
  EXPECT_TRUE(std::holds_alternative<CompactLine::StyledAscii>(history[23]->form));

  TerminalGrid lines(24, 80);
  run_general_parser(lines, "\x1b[24;1H");
  const std::string same = std::string(40, 'z') + "\r\n";
  std::string batch;
  for (int i = 0; i < 30; ++i) batch += same;
  run_direct_mode(lines, bytes_of(batch), nullptr);
  EXPECT_EQ(lines.primary.history[23], lines.primary.history[27]);
}

TEST(DirectShapesTest, BulkOperationsHonourTheFeedCapAndDeclineWithoutChanges) {
  TerminalGrid grid(24, 80);
  run_general_parser(grid, "\x1b[24;1H");
  grid.feed_history_cap = 10;
  const std::string text = numbered_lines(100);
  run_direct_mode(grid, bytes_of(text), nullptr);
  EXPECT_EQ(grid.primary.pending_new, 10U);
  EXPECT_EQ(grid.primary.omitted, 90U);
  EXPECT_EQ(grid.primary.history.back()->form.index(), 0U);
  EXPECT_EQ(testing::dump_history(grid.primary).substr(0, 8), "line 67\n");

  TerminalGrid styled(24, 80);
  run_general_parser(styled, "\x1b[24;1H");
  styled.feed_history_cap = 10;
  const std::string rows = styled_rows(100, 2, false);
  run_direct_mode(styled, bytes_of(rows), nullptr);
  EXPECT_EQ(styled.primary.pending_new, 10U);
  EXPECT_EQ(styled.primary.omitted, 90U);

  // Each condition that makes print_lines decline leaves the grid untouched.
  const std::string body = "abc\r\ndef\r\nghi\r\n";
  const std::vector<LineRange> ranges = {{0, 3}, {5, 8}, {10, 13}};
  const std::vector<LineRange> with_empty = {{0, 3}, {5, 5}, {10, 13}};
  const std::vector<LineRange> outside = {{0, 3}, {5, 8}, {10, 99}};
  struct Decline {
    std::string setup;
    const std::vector<LineRange>* ranges;
  };
  const Decline declines[] = {
      {"\x1b[3;2H", &ranges},        {"\x1b[3;1H\x1b[31m", &ranges}, {"\x1b[3;1Hx\r", &ranges},
      {"\x1b[3;1H", &with_empty},    {"\x1b[3;1H", &outside},        {"\x1b[2;1H", &ranges},
      {"\x1b[3;1H\x1b[4h", &ranges},
  };
  for (const Decline& d : declines) {
    SCOPED_TRACE(::testing::PrintToString(d.setup));
    TerminalGrid g(3, 2);
    run_general_parser(g, d.setup);
    const std::string before = deep_dump(g);
    GridPerformer performer(g);
    EXPECT_FALSE(print_lines(performer, bytes_of(body), *d.ranges));
    EXPECT_EQ(deep_dump(g), before);
  }
  TerminalGrid narrow(3, 2);
  run_general_parser(narrow, "\x1b[3;1H");
  GridPerformer performer(narrow);
  EXPECT_FALSE(print_lines(performer, bytes_of(body), ranges));  // lines wider than 2 columns

  // append_styled_rows needs at least rows - 1 rows.
  TerminalGrid tall(24, 80);
  run_general_parser(tall, "\x1b[24;1H");
  const std::string before = deep_dump(tall);
  const std::string two = "\x1b[1mab\x1b[0m\r\n\x1b[2mcd\x1b[0m\r\n";
  GridPerformer tall_performer(tall);
  EXPECT_FALSE(ingest_styled_rows(bytes_of(two), 0, tall_performer, nullptr).accepted);
  EXPECT_EQ(deep_dump(tall), before);
}

TEST(DirectShapesTest, StyledRowsStopAtTheFirstRowThatDoesNotFit) {
  TerminalGrid grid(3, 6);
  run_general_parser(grid, "\x1b[3;1H");
  const std::string rows = "\x1b[1mab\x1b[0m\r\n\x1b[2mcd\x1b[0m\r\n\x1b[3mefghijk\x1b[0m\r\n";
  GridPerformer performer(grid);
  const DirectStep step = ingest_styled_rows(bytes_of(rows), 0, performer, nullptr);
  ASSERT_TRUE(step.accepted);
  EXPECT_EQ(rows.substr(step.next, 6), "\x1b[3mef");
  EXPECT_EQ(testing::dump_history(grid.primary), "\n\n");
  EXPECT_EQ(testing::dump_rows(grid.primary), "|ab....|\n|cd....|\n|......|\n");
}

TEST(DirectShapesTest, PreflightJudgesOneStyledRow) {
  auto pre = [](std::string_view s) { return preflight_styled_row(bytes_of(s), 0, 20); };
  EXPECT_TRUE(pre("\x1b[31mred\x1b[0m\r\n"));
  EXPECT_TRUE(pre("\x1b[31mred\x1b[0m\r\r\n"));
  EXPECT_FALSE(pre("plain\r\n"));
  EXPECT_FALSE(pre("\x1b[1mbold\r\n"));
  EXPECT_FALSE(pre("\x1b[31m" + std::string(21, 'x') + "\x1b[0m\r\n"));
  EXPECT_FALSE(pre("\x1b[31mred\x1b[0m\r"));
  EXPECT_FALSE(pre("\x1b[31mred\x1b[K\r\n"));
}

TEST(DirectShapesTest, ModeRunTokens) {
  const ModeRunToken t = tokenize_mode_run_token(bytes_of("\x1b[?25l"), 0);
  EXPECT_TRUE(t.is(ModeRunToken::Kind::PrivateMode));
  EXPECT_EQ(t.mode, 25);
  EXPECT_FALSE(t.set);
  EXPECT_EQ(t.next, 6U);
  EXPECT_TRUE(tokenize_mode_run_token(bytes_of("\x1b[0 q"), 0).parameter_given);
  EXPECT_EQ(tokenize_mode_run_token(bytes_of("\x1b[1;31m"), 0).kind,
            static_cast<std::uint8_t>(SgrToken::Kind::SgrList));
  EXPECT_TRUE(tokenize_mode_run_token(bytes_of("\x1b[?1049h"), 0).is(ModeRunToken::Kind::None));
  EXPECT_TRUE(tokenize_mode_run_token(bytes_of("\x1b[?25"), 0).is(ModeRunToken::Kind::None));
}

TEST(DirectShapesTest, TraceShapesNeedAnEmptyPendingBuffer) {
  TerminalGrid grid(5, 80);
  GridPerformer performer(grid);
  performer.pending_text.push_back('x');
  const std::string line = "\x1b[0mreset\r\n";
  EXPECT_FALSE(ingest_control_trace_line(bytes_of(line), 0, performer, nullptr).accepted);
  EXPECT_EQ(grid.primary.cursor_col, 0);
  performer.pending_text.clear();
}

}  // namespace
}  // namespace plax::terminal
