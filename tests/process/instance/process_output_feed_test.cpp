#include "process/instance/process_output_feed.hpp"

#include <gtest/gtest.h>

#include "process/terminal/agent_status.hpp"
#include "process/terminal/grid_rebuild.hpp"

namespace plax {
namespace {

std::string retained_text(const ProcessOutputState& state) {
  auto bytes = retained_output_bytes(state);
  return std::string(bytes.begin(), bytes.end());
}

ProcessOutputState state_with_line_limit(uint64_t limit) {
  ProcessOutputState state = terminal::new_process_output_state(80, 24, 100);
  state.feed_bookkeeping.retained_line_limit = limit;
  return state;
}

TEST(ProcessOutputFeed, EveryFeedIsCountedButOnlyOutputAdvancesTheOutputCounters) {
  ProcessOutputState state = state_with_line_limit(0);
  OutputFeedBookkeeping& book = state.feed_bookkeeping;
  auto generation = book.output_generation;

  feed_process_output(state, "", true);
  EXPECT_EQ(book.feed_count, 1u);
  EXPECT_TRUE(book.fed_once);
  EXPECT_EQ(generation->load(), 0u);
  EXPECT_FALSE(book.last_output_at.has_value());

  feed_process_output(state, "quiet", false);
  EXPECT_EQ(book.feed_count, 2u);
  EXPECT_EQ(generation->load(), 0u);
  EXPECT_EQ(state.total_output_bytes, 5u);

  feed_process_output(state, "loud", true);
  EXPECT_EQ(generation->load(), 1u);
  EXPECT_TRUE(book.last_output_at.has_value());
  // Not tracked stays not tracked; a reader that reset the marker sees output again.
  EXPECT_EQ(book.output_activity, 2);
  book.output_activity = 0;
  feed_process_output(state, "x", true);
  EXPECT_EQ(book.output_activity, 1);
}

TEST(ProcessOutputFeed, RetainedOutputKeepsTheLastLinesAndTheUnfinishedOne) {
  ProcessOutputState state = state_with_line_limit(3);
  feed_process_output(state, "a\nb\nc", true);
  feed_process_output(state, "\nd\ne", true);
  EXPECT_EQ(retained_text(state), "b\nc\nd\ne");
  EXPECT_EQ(state.feed_bookkeeping.line_end_offsets, (std::deque<uint64_t>{3, 5, 7}));
  feed_process_output(state, "\n", true);
  EXPECT_EQ(retained_text(state), "c\nd\ne\n");
}

TEST(ProcessOutputFeed, DroppedLinesAreMovedAwayInBulk) {
  ProcessOutputState state = state_with_line_limit(1);
  const std::string line(1023, 'x');
  for (int i = 0; i < 511; ++i) feed_process_output(state, line + "\n", true);
  // The dead lines stay in place until they add up to 512 KiB...
  EXPECT_EQ(state.retained_output.size(), 511u * 1024u);
  EXPECT_EQ(retained_text(state), line + "\n");
  feed_process_output(state, line + "\n", true);
  feed_process_output(state, line + "\n", true);
  // ...then they go at once.
  EXPECT_LT(state.retained_output.size(), 4096u);
  EXPECT_EQ(retained_text(state), line + "\n");
}

TEST(ProcessOutputFeed, OversizedOutputKeepsItsLastSevenAndAHalfMebibytes) {
  ProcessOutputState state = state_with_line_limit(10000);
  feed_process_output(state, "first\nsecond\n", true);
  const std::string big(11 * 1024 * 1024, 'y');
  feed_process_output(state, big, true);
  EXPECT_EQ(retained_output_bytes(state).size(), 7'864'320u);
  EXPECT_TRUE(state.feed_bookkeeping.line_end_offsets.empty());
}

TEST(ProcessOutputFeed, ProgramStatusMarksReachTheStatusTable) {
  ProcessOutputState state = state_with_line_limit(0);
  feed_process_output(state, "\x1b]133;A\x07$ ", true);
  feed_process_output(state, "\x1b]133;B\x07", true);
  EXPECT_EQ(terminal::agent_status_table(state.grid).prompt_starts, 1u);
}

TEST(ProcessOutputFeed, ANewRunGetsAFreshOutputGeneration) {
  ProcessOutputState state = state_with_line_limit(0);
  set_output_run(state, 1);
  auto first = state.feed_bookkeeping.output_generation;
  feed_process_output(state, "a", true);
  set_output_run(state, 1);
  EXPECT_EQ(state.feed_bookkeeping.output_generation, first);
  set_output_run(state, 2);
  EXPECT_NE(state.feed_bookkeeping.output_generation, first);
  EXPECT_EQ(state.feed_bookkeeping.output_generation->load(), 0u);
  EXPECT_FALSE(state.feed_bookkeeping.last_output_at.has_value());
  EXPECT_EQ(state.feed_bookkeeping.output_activity, 2);
}

TEST(ProcessOutputFeed, ControlSequencesAreCountedByClass) {
  struct Case {
    const char* name;
    std::string chunk;
    CsiClassCounts counts;
  };
  const Case cases[] = {
      {"reset", "\x1b[m", {1, 0, 0, 0, 0, 0}},
      {"short colour", "a\x1b[31mb\x1b[1;32m", {0, 2, 0, 0, 0, 0}},
      {"long colour", "\x1b[38;5;196m", {0, 0, 1, 0, 0, 0}},
      {"sub-parameters", "\x1b[38:2:1:2:3m", {0, 0, 0, 1, 0, 0}},
      {"private mode", "\x1b[?25h\x1b[>c", {0, 0, 0, 0, 2, 0}},
      {"cursor moves", "\x1b[2J\x1b[H", {0, 0, 0, 0, 0, 2}},
      {"broken by a control, next one counted", "\x1b[3\x1b[0m", {0, 1, 0, 0, 0, 0}},
      {"unfinished", "\x1b[31", {}},
      {"too short to scan", "\x1b[", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_csi_classes(
                  std::span(reinterpret_cast<const uint8_t*>(c.chunk.data()), c.chunk.size())),
              c.counts)
        << c.name;
  }
}

TEST(ProcessOutputFeed, DiagnosticsReportTheChunk) {
  ProcessOutputState state = state_with_line_limit(0);
  FeedDiagnostics diagnostics;
  feed_process_output(state, "\x1b[1mhi\x1b[m", true, nullptr, &diagnostics);
  EXPECT_TRUE(diagnostics.fed);
  EXPECT_EQ(diagnostics.chunk_bytes, 9u);
  EXPECT_EQ(diagnostics.metrics.chunks, 1u);
  EXPECT_EQ(diagnostics.csi, (CsiClassCounts{1, 1, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace plax
