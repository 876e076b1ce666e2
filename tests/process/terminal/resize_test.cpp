#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "grid_fixture.hpp"
#include "process/terminal/agent_status.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/grid_rebuild.hpp"
#include "process/terminal/output_feed.hpp"
#include "process/terminal/output_feed_shadow.hpp"
#include "process/terminal/terminal_output_feed.hpp"

namespace plax::terminal {
namespace {

using testing::check_row_invariants;
using testing::dump_history;
using testing::dump_rows;

void feed(ProcessOutputState& state, std::string_view chunk) { feed_terminal_output(state, chunk); }

std::string row_text(const ScreenGrid& screen, std::uint16_t r) {
  std::string dump = dump_rows(screen);
  std::size_t pos = 0;
  for (std::uint16_t i = 0; i < r; ++i) pos = dump.find('\n', pos) + 1;
  std::string line = dump.substr(pos + 1, dump.find('\n', pos) - pos - 1);
  line = line.substr(0, line.rfind('|'));
  while (!line.empty() && line.back() == '.') line.pop_back();
  return line;
}

// A shell session: 300 numbered lines scrolled off, then a prompt.
ProcessOutputState shell_session(std::uint16_t cols) {
  ProcessOutputState state = new_process_output_state(cols, 24, 10000);
  std::string out;
  for (int i = 0; i < 320; ++i)
    out += "output line " + std::to_string(i) + " " + std::string(90, '=') + "\r\n";
  out += "\x1b]7501;state=working:id=agent\x07$ ";
  feed(state, out);
  return state;
}

TEST(NewTerminalGridTest, StartsBlankWithDefaultsAndTheHistoryLimit) {
  const TerminalGrid grid = new_terminal_grid(0, 100, 512);
  EXPECT_EQ(grid.rows, 1);
  EXPECT_EQ(grid.cols, 100);
  EXPECT_EQ(grid.pty_rows, 1);
  EXPECT_EQ(grid.pty_cols, 100);
  EXPECT_EQ(grid.history_limit, 512u);
  EXPECT_FALSE(grid.alternate.has_value());
  EXPECT_EQ(grid.tab_stops.size(), 100u);
  EXPECT_EQ(grid.tab_stops[8], 1);
  EXPECT_EQ(grid.tab_stops[0], 0);
  EXPECT_TRUE(grid.direct_ingest_active);
  EXPECT_EQ(grid.tracker_state, SequenceTrackerState::lost);
  EXPECT_EQ(grid.resize_replay_state, ResizeReplayState::not_needed);
  EXPECT_FALSE(grid.resize_replay_invalidated);

  ProcessOutputState state = new_process_output_state(1, 0, 512);
  EXPECT_EQ(state.cols, 2);
  EXPECT_EQ(state.rows, 2);
  EXPECT_EQ(replay_model(state).screen.rows(), 2);
  EXPECT_EQ(replay_model(state).screen.cols(), 2);
}

TEST(RebuildTerminalGridTest, BeforeAnyOutputEveryResizeLeavesABlankScreen) {
  ProcessOutputState state = new_process_output_state(80, 24, 10000);
  rebuild_terminal_grid(state, 100, 30);
  EXPECT_EQ(state.cols, 100);
  EXPECT_EQ(state.rows, 30);
  EXPECT_EQ(state.grid.rows, 30);
  EXPECT_EQ(state.grid.cols, 100);
  EXPECT_EQ(state.grid.pty_cols, 100);
  EXPECT_EQ(state.grid.primary.screen_rows, 30);
  EXPECT_EQ(state.grid.tab_stops.size(), 100u);
  EXPECT_FALSE(state.grid.alternate.has_value());
  EXPECT_TRUE(state.replay_model_resized);
  EXPECT_EQ(replay_model(state).screen.cols(), 100);
  EXPECT_EQ(state.grid.resize_replay_state, ResizeReplayState::not_needed);
  EXPECT_EQ(shadow_screen(state.grid).cols(), 100);
}

TEST(RebuildTerminalGridTest, SameSizeOnlyResizesTheReplayModelInPlace) {
  ProcessOutputState state = new_process_output_state(80, 24, 10000);
  feed(state, "hello\r\n$ ");
  const std::uint64_t updates = state.grid.update_count;
  const std::string before = dump_rows(state.grid.primary);
  rebuild_terminal_grid(state, 80, 24);
  EXPECT_TRUE(state.replay_model_resized);
  EXPECT_EQ(state.grid.update_count, updates);
  EXPECT_EQ(dump_rows(state.grid.primary), before);
  EXPECT_EQ(state.grid.resize_replay_state, ResizeReplayState::not_needed);
}

TEST(RebuildTerminalGridTest, ShellWithScrollBackIsReflowed) {
  ProcessOutputState state = shell_session(120);
  TerminalGrid& live = state.grid;
  ASSERT_GE(live.primary.history_len(), 290u);
  const std::uint64_t updates = live.update_count;

  rebuild_terminal_grid(state, 80, 24);
  const TerminalGrid& grid = state.grid;
  EXPECT_EQ(grid.resize_replay_state, ResizeReplayState::grid_reflow_rebuilt);
  EXPECT_EQ(grid.update_count, updates + 1);
  EXPECT_EQ(grid.cols, 80);
  EXPECT_EQ(grid.pty_cols, 80);
  EXPECT_EQ(state.cols, 80);
  EXPECT_FALSE(state.replay_model_resized);
  // Each 106-column line now takes two rows; the prompt is on the last one.
  EXPECT_EQ(grid.primary.cursor_row, 23);
  EXPECT_EQ(grid.primary.cursor_col, 2);
  EXPECT_EQ(row_text(grid.primary, 23), "$ ");
  EXPECT_EQ(row_text(grid.primary, 22), std::string(26, '='));
  EXPECT_NE(dump_history(grid.primary).find("output line 100 " + std::string(64, '=') + "+\n"),
            std::string::npos);
  EXPECT_EQ(check_row_invariants(grid.primary), "");

  // The shadow screen and the replay model were rebuilt from the reflowed grid.
  TerminalGrid& rebuilt = state.grid;
  EXPECT_EQ(shadow_screen(rebuilt).cols(), 80);
  EXPECT_EQ(shadow_screen(rebuilt).row_text(23), "$");
  EXPECT_EQ(replay_model(state).screen.cols(), 80);
  EXPECT_EQ(replay_model(state).screen.row_text(22), std::string(26, '='));
  EXPECT_EQ(replay_model(state).screen.cursor().row, 23);

  // The agent status reports belong to the process, not to the replaced grid.
  EXPECT_EQ(agent_status_table(state.grid).entries.size(), 1u);

  // Output after the resize lands after the prompt.
  feed(state, "ls");
  EXPECT_EQ(row_text(state.grid.primary, 23), "$ ls");
}

TEST(RebuildTerminalGridTest, CarriedSequenceStandsInTheRebuiltGrid) {
  ProcessOutputState state = shell_session(120);
  feed(state, "\x1b[38;5");
  ASSERT_FALSE(state.grid.carry_over.empty());

  rebuild_terminal_grid(state, 80, 24);
  EXPECT_EQ(state.grid.resize_replay_state, ResizeReplayState::grid_reflow_rebuilt);
  EXPECT_TRUE(state.grid.carry_over.empty());
  EXPECT_FALSE(state.grid.direct_ingest_active);

  feed(state, ";196mX");
  const GridRow* row = state.grid.primary.row_at(23);
  ASSERT_NE(row, nullptr);
  const GridCell& x = row->cells[2];
  EXPECT_EQ(x.text.view() == "X" || (x.inline_char && x.inline_code == 'X'), true);
  EXPECT_EQ(x.style.fg_color, TerminalColor::indexed(196));
}

TEST(RebuildTerminalGridTest, RetainedOutputIsReplayedWhenTheGridCannotReflow) {
  ProcessOutputState state = new_process_output_state(40, 10, 10000);
  feed(state, "first line\r\n" + std::string(50, 'w') + "\r\n");
  // A screen read back from a screen model, with the cursor on a blank row: the
  // reflow cannot place the cursor.
  state.grid.primary.lf_continuation = LfContinuation::screen_model_mark();
  const std::uint64_t updates = state.grid.update_count;

  rebuild_terminal_grid(state, 20, 10);
  const TerminalGrid& grid = state.grid;
  EXPECT_EQ(grid.resize_replay_state, ResizeReplayState::retained_raw_rebuilt);
  EXPECT_EQ(grid.update_count, updates + 1);
  EXPECT_EQ(grid.cols, 20);
  EXPECT_EQ(row_text(grid.primary, 0), "first line");
  EXPECT_EQ(row_text(grid.primary, 1), std::string(20, 'w'));
  EXPECT_EQ(row_text(grid.primary, 3), std::string(10, 'w'));
  EXPECT_EQ(grid.primary.cursor_row, 4);
  EXPECT_FALSE(state.replay_model_resized);
  EXPECT_EQ(replay_model(state).screen.cols(), 20);
}

TEST(RebuildTerminalGridTest, ReplayThatDoesNotReproduceTheGridIsNotUsed) {
  ProcessOutputState state = new_process_output_state(40, 10, 10000);
  feed(state, "first line\r\n");
  state.grid.primary.lf_continuation = LfContinuation::screen_model_mark();
  // A mode the retained output never set: replaying it would lose the mode.
  set_private_mode(state.grid, 1, true);

  rebuild_terminal_grid(state, 20, 10);
  EXPECT_EQ(state.grid.resize_replay_state, ResizeReplayState::invalidated_resize_reflow);
  EXPECT_EQ(state.grid.cols, 20);
  EXPECT_TRUE(state.grid.primary.app_cursor);
}

TEST(RebuildTerminalGridTest, IncompleteRetentionFallsBackToAnInPlaceResize) {
  ProcessOutputState state = new_process_output_state(40, 10, 10000);
  feed(state, "first line\r\nsecond\r\n");
  state.grid.primary.lf_continuation = LfContinuation::screen_model_mark();
  // More was written since the reset than the retention window still holds.
  state.total_output_bytes += 1000;

  rebuild_terminal_grid(state, 20, 10);
  const TerminalGrid& grid = state.grid;
  // Only a reflow could have placed the cursor: the in-place resize records that.
  EXPECT_EQ(grid.resize_replay_state, ResizeReplayState::invalidated_resize_reflow);
  EXPECT_TRUE(grid.resize_replay_invalidated);
  EXPECT_EQ(grid.cols, 20);
  EXPECT_EQ(grid.pty_cols, 20);
  // The screen was read back from the shadow screen, where a space is a blank cell.
  EXPECT_EQ(row_text(grid.primary, 0), "first.line");
  EXPECT_EQ(row_text(grid.primary, 1), "second");
  EXPECT_EQ(grid.primary.lf_continuation, LfContinuation::screen_model_mark());
  EXPECT_TRUE(state.replay_model_resized);

  // Resized in place, the replay model is rebuilt from the grid before it is read.
  refresh_replay_model(state);
  EXPECT_FALSE(state.replay_model_resized);
  EXPECT_EQ(replay_model(state).screen.cols(), 20);
  EXPECT_EQ(replay_model(state).screen.row_text(1), "second");
}

TEST(RebuildTerminalGridTest, FullScreenProgramKeepsItsRowsAndInvalidatesReplay) {
  ProcessOutputState state = new_process_output_state(80, 24, 10000);
  feed(state, std::string(100, 'p') + "\r\n$ vim\r\n");
  feed(state, "\x1b[?1049h\x1b[H" + std::string(80, 'a') + "\x1b[2;1Hsecond row");
  ASSERT_TRUE(state.grid.alternate.has_value());

  rebuild_terminal_grid(state, 40, 20);
  TerminalGrid& grid = state.grid;
  EXPECT_TRUE(state.raw_replay_invalid);
  ASSERT_TRUE(grid.alternate.has_value());
  EXPECT_EQ(grid.resize_replay_state, ResizeReplayState::not_needed);
  EXPECT_EQ(grid.rows, 20);
  EXPECT_EQ(grid.cols, 40);
  // The alternate screen is cut, not rewrapped.
  EXPECT_EQ(grid.alternate->screen_rows, 20);
  EXPECT_EQ(row_text(*grid.alternate, 0), std::string(40, 'a'));
  EXPECT_EQ(row_text(*grid.alternate, 1), "second row");
  const GridRow* cut = grid.alternate->row_at(0);
  ASSERT_NE(cut, nullptr);
  EXPECT_FALSE(cut->wrapped);
  // The primary screen underneath is rewrapped.
  EXPECT_EQ(row_text(grid.primary, 0), std::string(40, 'p'));
  EXPECT_EQ(row_text(grid.primary, 2), std::string(20, 'p'));
  EXPECT_EQ(row_text(grid.primary, 3), "$ vim");
  EXPECT_EQ(check_row_invariants(*grid.alternate), "");

  // Leaving the program shows the rewrapped primary screen.
  feed(state, "\x1b[?1049l");
  EXPECT_FALSE(state.grid.alternate.has_value());
  EXPECT_EQ(row_text(state.grid.primary, 3), "$ vim");

  // The retained output stays unusable for a replay until the output is reset.
  rebuild_terminal_grid(state, 60, 20);
  EXPECT_TRUE(state.raw_replay_invalid);
}

TEST(RebuildTerminalGridTest, InvalidatedReflowIsStickyForLaterInPlaceResizes) {
  ProcessOutputState state = new_process_output_state(40, 10, 10000);
  for (int i = 0; i < 15; ++i) feed(state, "line " + std::to_string(i) + "\r\n");
  ASSERT_GT(state.grid.primary.history_len(), 0u);
  // Carried bytes that the direct path cannot finish rule out a reflow and a replay.
  state.grid.mode_1001_seen = true;
  state.grid.carry_over = {0x1B, '[', '3'};

  rebuild_terminal_grid(state, 30, 10);
  EXPECT_EQ(state.grid.resize_replay_state, ResizeReplayState::invalidated_resize_reflow);
  EXPECT_TRUE(state.grid.resize_replay_invalidated);
  EXPECT_TRUE(state.grid.carry_over.empty());
  EXPECT_FALSE(state.grid.direct_ingest_active);
  // The screen came back from the shadow screen with the scroll-back kept.
  EXPECT_EQ(state.grid.primary.history_len(), 6u);
  EXPECT_EQ(dump_history(state.grid.primary).substr(0, 7), "line 0\n");

  // On the alternate screen every later width change records the invalidation again.
  feed(state, "1m\x1b[?1049hfull screen");
  ASSERT_TRUE(state.grid.alternate.has_value());
  rebuild_terminal_grid(state, 35, 10);
  EXPECT_EQ(state.grid.resize_replay_state, ResizeReplayState::invalidated_resize_reflow);
  // A height change alone leaves the recorded state as it is.
  state.grid.resize_replay_state = ResizeReplayState::not_needed;
  rebuild_terminal_grid(state, 35, 12);
  EXPECT_EQ(state.grid.resize_replay_state, ResizeReplayState::not_needed);
  EXPECT_EQ(state.grid.alternate->screen_rows, 12);
}

TEST(ResetTerminalGridTest, ResetStartsTheOutputOverAndAllowsReplayAgain) {
  ProcessOutputState state = new_process_output_state(80, 24, 10000);
  feed(state, std::string(100, 'p') + "\r\n$ vim\r\n");
  feed(state, "\x1b[?1049h\x1b[Hfull screen");
  rebuild_terminal_grid(state, 40, 20);
  ASSERT_TRUE(state.raw_replay_invalid);
  state.grid.resize_replay_invalidated = true;
  state.grid.resize_replay_state = ResizeReplayState::invalidated_resize_reflow;
  state.grid.carry_over = {0x1B, '['};
  const std::uint64_t updates = state.grid.update_count;
  const std::uint64_t resets = state.grid.reset_count;
  const std::uint64_t generation = state.grid.primary.history_generation;

  reset_terminal_grid(state);
  const TerminalGrid& grid = state.grid;
  EXPECT_EQ(state.output_bytes_at_reset, state.total_output_bytes);
  EXPECT_TRUE(state.retained_output.empty());
  EXPECT_FALSE(state.raw_replay_invalid);
  EXPECT_FALSE(state.replay_model_resized);
  EXPECT_EQ(replay_model(state).screen.cols(), 40);
  EXPECT_EQ(replay_model(state).screen.row_text(0), "");
  EXPECT_FALSE(grid.alternate.has_value());
  EXPECT_FALSE(grid.alternate_1049_active);
  EXPECT_EQ(grid.primary.screen_rows, 20);
  EXPECT_EQ(grid.cols, 40);
  EXPECT_EQ(grid.tab_stops, default_tab_stops(40));
  EXPECT_EQ(dump_rows(grid.primary).find_first_not_of(".|\n"), std::string::npos);
  EXPECT_EQ(grid.primary.history_len(), 0u);
  EXPECT_TRUE(grid.primary.invalidated);
  EXPECT_EQ(grid.primary.invalidation_cause, GridInvalidationCause::clear_scrollback);
  EXPECT_EQ(grid.primary.history_generation, generation + 1);
  EXPECT_EQ(grid.update_count, updates + 1);
  EXPECT_EQ(grid.reset_count, resets + 1);
  EXPECT_TRUE(grid.carry_over.empty());
  EXPECT_TRUE(grid.direct_ingest_active);
  EXPECT_FALSE(grid.resize_replay_invalidated);
  EXPECT_EQ(grid.resize_replay_state, ResizeReplayState::not_needed);
  EXPECT_EQ(shadow_screen(state.grid).row_text(0), "");

  // Output after the reset is retained whole again, so a resize may replay it.
  feed(state, "first line\r\n" + std::string(50, 'w') + "\r\n");
  EXPECT_TRUE(retained_output_complete(state));
  EXPECT_EQ(row_text(state.grid.primary, 0), "first line");
  state.grid.primary.lf_continuation = LfContinuation::screen_model_mark();
  rebuild_terminal_grid(state, 20, 20);
  EXPECT_EQ(state.grid.resize_replay_state, ResizeReplayState::retained_raw_rebuilt);
  EXPECT_EQ(row_text(state.grid.primary, 1), std::string(20, 'w'));
}

}  // namespace
}  // namespace plax::terminal
