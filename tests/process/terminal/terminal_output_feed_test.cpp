#include "process/terminal/terminal_output_feed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/terminal/agent_status.hpp"
#include "process/terminal/grid/row_queries.hpp"
#include "process/terminal/grid_rebuild.hpp"
#include "process/terminal/output_feed_shadow.hpp"

namespace plax::terminal {
namespace {

struct CollectingSink final : TerminalEventSink {
  std::vector<TerminalEvent> events;
  void deliver_event(TerminalEvent event) override { events.push_back(std::move(event)); }
};

std::string row_text(const TerminalGrid& grid, std::uint16_t r) {
  const GridRow* row = grid.active().row_at(r);
  if (row == nullptr || row->lazily_blank) return {};
  return row_plain_text(row->cells, static_cast<std::uint16_t>(row->cells.size()));
}

TEST(TerminalOutputFeedTest, RetainedOutputKeepsTheNewestBytesWithinItsBound) {
  ProcessOutputState state;
  std::vector<std::uint8_t> chunk(1 << 20);
  for (int i = 0; i < 11; ++i) {
    std::fill(chunk.begin(), chunk.end(), static_cast<std::uint8_t>('a' + i));
    retain_raw_output(state, chunk);
    EXPECT_LE(state.retained_output.size(), kRetainedOutputLimit);
  }
  EXPECT_EQ(state.total_output_bytes, 11U << 20);
  EXPECT_EQ(state.retained_output.size(), kRetainedOutputKeep);
  EXPECT_EQ(state.retained_output.back(), 'k');
  EXPECT_EQ(state.retained_output.front(), 'd');
  EXPECT_FALSE(retained_output_complete(state));
}

TEST(TerminalOutputFeedTest, StatusReportsSplitAcrossChunksReachTheTable) {
  ProcessOutputState state = new_process_output_state(40, 5, 100);
  CollectingSink sink;
  TerminalFeedMetrics metrics;
  feed_terminal_output(state, "build \x1b]7501;state=work", &sink, &metrics);
  feed_terminal_output(state, "ing:id=a:progress=5\x07ok\x1b]7501;?\x1b\\", &sink, &metrics);
  const AgentStatusTable& table = agent_status_table(state.grid);
  ASSERT_EQ(table.entries.count("a"), 1U);
  EXPECT_EQ(table.entries.at("a").progress, 5);
  ASSERT_EQ(sink.events.size(), 1U);
  EXPECT_EQ(sink.events[0].kind(), TerminalEvent::Kind::status_query);
  // Nothing of a report reaches the screen.
  EXPECT_EQ(row_text(state.grid, 0), "build ok");
  EXPECT_EQ(metrics.chunks, 2U);
  EXPECT_GT(metrics.bytes, 40U);

  feed_terminal_output(state,
                       "\x1b"
                       "c",
                       &sink, &metrics);
  EXPECT_TRUE(agent_status_table(state.grid).entries.empty());
  EXPECT_EQ(agent_status_table(state.grid).resets, 1U);
}

TEST(TerminalOutputFeedTest, PrintFailureReloadsTheGridFromTheRetainedOutput) {
  ProcessOutputState state = new_process_output_state(2, 2, 100);
  // A grid one column wide behind a two-column pseudo console: a double-width character
  // fails in the grid but fits in the screen model.
  state.grid = new_terminal_grid(2, 1, 100);
  state.grid.pty_cols = 2;
  feed_terminal_output(state, "\xE6\x97\xA5");
  EXPECT_TRUE(state.grid.shadow_required);
  EXPECT_FALSE(state.grid.shadow_stale);
  EXPECT_EQ(state.grid.cols, 2);
  EXPECT_EQ(row_text(state.grid, 0), "\xE6\x97\xA5");
  // From now on the shadow screen is fed along instead of being rebuilt per chunk.
  feed_terminal_output(state, "\r\nab");
  EXPECT_FALSE(state.grid.shadow_stale);
  EXPECT_EQ(shadow_screen(state.grid).row_text(1), "ab");
  EXPECT_EQ(row_text(state.grid, 1), "ab");
}

}  // namespace
}  // namespace plax::terminal
