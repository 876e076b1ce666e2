#include "process/instance/checkpoint/terminal_checkpoint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "process/instance/checkpoint/parity_model.hpp"
#include "process/instance/output_screen_replay.hpp"
#include "process/instance/process_output_feed.hpp"
#include "process/terminal/feed_sample_output.hpp"
#include "process/terminal/grid_fixture.hpp"
#include "process/terminal/grid_rebuild.hpp"
#include "vt/siphash13.hpp"

namespace plax::terminal {
namespace {

ProcessOutputState state_fed(std::string_view bytes, std::uint16_t cols = 80,
                             std::uint16_t rows = 24) {
  ProcessOutputState state = new_process_output_state(cols, rows, 1000);
  feed_process_output(state, bytes, true);
  return state;
}

std::string fed_text(std::string_view bytes) {
  vt::ScreenModel model(24, 80, 0);
  model.feed(bytes);
  return model_visible_text(model);
}

TEST(TerminalCheckpointTest, GridAgreesWithItsParityModelOnTypicalOutput) {
  const struct {
    const char* name;
    std::string bytes;
    std::uint16_t cols;
    std::uint16_t rows;
  } cases[] = {
      {"compiler log", samples::compiler_log(60), 80, 24},
      {"ls listing", samples::ls_listing(200), 80, 24},
      {"long colour lines, wide", samples::long_colour_lines(30), 200, 50},
      // Still inside the alternate screen: the redraw without its final leave.
      {"full-screen redraw", samples::tui_redraw(24, 80, 3).substr(0, 4000), 80, 24},
      {"tab stops and scroll region", "a\tb\x1b[3g\x1b[5;10r\x1b[10;1Hxyz\r\n\r\n\x1b[r", 80, 24},
  };
  for (const auto& c : cases) {
    ProcessOutputState state = state_fed(c.bytes, c.cols, c.rows);
    const TerminalCheckpoint checkpoint = take_terminal_checkpoint(state);
    EXPECT_EQ(checkpoint.parity.kind, ParityKind::match) << c.name;
    EXPECT_EQ(checkpoint.parity.model_fingerprint, checkpoint.parity.grid_fingerprint) << c.name;
  }
}

TEST(TerminalCheckpointTest, WrappedColouredLinesAgreeInVisibleText) {
  // The screen model keeps the whole pen (foreground included) in the cells a scroll blanks,
  // the grid only the background; formatted states can differ there, the text cannot.
  ProcessOutputState state = state_fed(samples::long_colour_lines(30), 80, 24);
  const TerminalCheckpoint checkpoint = take_terminal_checkpoint(state);
  EXPECT_NE(checkpoint.parity.kind, ParityKind::visible_text_mismatch);
  EXPECT_NE(checkpoint.parity.kind, ParityKind::active_screen_mismatch);
  EXPECT_EQ(model_visible_text(checkpoint_slot(state).parity->model),
            grid_visible_text(state.grid));
}

TEST(TerminalCheckpointTest, StaleParityModelIsRebuiltFromRawOutputOnlyWhileItReplays) {
  // The retained output is swapped for other bytes: a model rebuilt from it differs from
  // the grid, one rebuilt from the grid's replay does not.
  const struct {
    bool replay_disabled;
    ParityKind expected;
  } cases[] = {{false, ParityKind::visible_text_mismatch}, {true, ParityKind::match}};
  for (const auto& c : cases) {
    ProcessOutputState state = state_fed("grid text\r\n");
    const std::string other = "other text\r\n";
    state.retained_output.assign(other.begin(), other.end());
    state.feed_bookkeeping.retained_from = 0;
    state.total_output_bytes = other.size();
    state.raw_replay_invalid = c.replay_disabled;
    const TerminalCheckpoint checkpoint = take_terminal_checkpoint(state);
    EXPECT_EQ(checkpoint.parity.kind, c.expected) << c.replay_disabled;
  }
}

TEST(TerminalCheckpointTest, DivergedRebuildFromRawOutputFallsBackToTheGridReplay) {
  // Reverse wraparound and a backspace at column 0 below a wrapped row: a terminal moves to
  // the end of that row, the model does not.
  const std::string bytes = "\x1b[?45h" + std::string(85, 'w') + "\r\b\bX";
  ProcessOutputState state = state_fed(bytes);
  ASSERT_TRUE(rebuild_screen_model_from_bytes(24, 80, bytes).diverged);
  const TerminalCheckpoint checkpoint = take_terminal_checkpoint(state);
  EXPECT_EQ(checkpoint.parity.kind, ParityKind::match);
  EXPECT_EQ(model_visible_text(checkpoint_slot(state).parity->model),
            grid_visible_text(state.grid));
}

TEST(TerminalCheckpointTest, PrimaryReplayStatus) {
  ProcessOutputState plain = state_fed("primary\r\n");
  TerminalCheckpoint c = take_terminal_checkpoint(plain);
  EXPECT_EQ(c.primary_replay_status, PrimaryReplayStatus::no_alternate_screen);
  EXPECT_FALSE(c.primary_replay.has_value());
  EXPECT_FALSE(c.has_alternate_screen);
  EXPECT_EQ(c.alternate_rows, 0);

  ProcessOutputState alternate = state_fed("primary\r\n\x1b[?1049halternate");
  c = take_terminal_checkpoint(alternate);
  EXPECT_EQ(c.primary_replay_status, PrimaryReplayStatus::present);
  std::string expected;
  write_screen_replay(expected, alternate.grid.primary, alternate.grid.cols,
                      alternate.grid.tab_stops);
  EXPECT_EQ(c.primary_replay, expected);
  EXPECT_EQ(c.alternate_rows, 24);

  checkpoint_slot(alternate).cached_primary_replay = "cached";
  EXPECT_EQ(take_terminal_checkpoint(alternate).primary_replay, "cached");

  checkpoint_slot(alternate).primary_replay_unavailable = true;
  c = take_terminal_checkpoint(alternate);
  EXPECT_EQ(c.primary_replay_status, PrimaryReplayStatus::unavailable);
  EXPECT_FALSE(c.primary_replay.has_value());
}

TEST(TerminalCheckpointTest, HistoryTextIsTheCachedOneWhenPresent) {
  ProcessOutputState state = state_fed("one\r\ntwo\r\n");
  EXPECT_EQ(take_terminal_checkpoint(state).history_text, write_history_text(state.grid.primary));
  checkpoint_slot(state).cached_history_text = "cached history";
  EXPECT_EQ(take_terminal_checkpoint(state).history_text, "cached history");
}

TEST(TerminalCheckpointTest, ScreensDisagreeingOnTheAlternateScreen) {
  const TerminalGrid grid(24, 80);
  vt::ScreenModel model(24, 80, 0);
  model.feed(std::string_view("\x1b[?1049h"));
  const ParityResult result = check_terminal_parity(model, grid);
  EXPECT_EQ(result.kind, ParityKind::active_screen_mismatch);
  EXPECT_EQ(result.model_fingerprint, byte_string_fingerprint(formatted_model_state(model)));

  ProcessOutputState alternate = state_fed("\x1b[?1049h");
  vt::ScreenModel primary(24, 80, 0);
  EXPECT_EQ(check_terminal_parity(primary, alternate.grid).kind,
            ParityKind::active_screen_mismatch);
}

TEST(TerminalCheckpointTest, VisibleTextAndFormattedStateMismatches) {
  ProcessOutputState state = state_fed("same text\r\n");
  vt::ScreenModel other_text(24, 80, 0);
  other_text.feed(std::string_view("different\r\n"));
  const ParityResult text = check_terminal_parity(other_text, state.grid);
  EXPECT_EQ(text.kind, ParityKind::visible_text_mismatch);
  EXPECT_EQ(text.model_fingerprint, text_fingerprint("different"));
  EXPECT_EQ(text.grid_fingerprint, text_fingerprint("same text"));

  // Same text, another colour.
  vt::ScreenModel other_style(24, 80, 0);
  other_style.feed(std::string_view("\x1b[31msame text\x1b[m\r\n"));
  EXPECT_EQ(check_terminal_parity(other_style, state.grid).kind,
            ParityKind::formatted_state_mismatch);
}

TEST(TerminalCheckpointTest, TrailingEmptyLinesDoNotMakeTheTextDiffer) {
  EXPECT_EQ(normalised_text_lines("a\nb\n\n\n"), "a\nb");
  EXPECT_EQ(normalised_text_lines("\n\n"), "");
  EXPECT_EQ(normalised_text_lines("\na\n\nb"), "\na\n\nb");
  EXPECT_EQ(normalised_text_lines("bad \xFF"), "bad \xEF\xBF\xBD");
  EXPECT_EQ(fed_text("top\r\n\r\n\r\n"), "top");
  ProcessOutputState state = state_fed("top\r\n\r\n\r\n");
  EXPECT_EQ(grid_visible_text(state.grid), "top");
}

TEST(TerminalCheckpointTest, FingerprintIsStableAndFollowsEveryModeOfTheActiveScreen) {
  const std::string_view modes[] = {
      "\x1b=",       "\x1b[?1h",    "\x1b[?1007h", "\x1b[?2004h", "\x1b[?25l",
      "\x1b[?1004h", "\x1b[?2026h", "\x1b[?1000h", "\x1b[?1006h", "\x1b[?1049h\x1b[?2004h",
  };
  ProcessOutputState base = state_fed("prompt $ ");
  const std::string first = take_terminal_checkpoint(base).state_fingerprint;
  EXPECT_EQ(take_terminal_checkpoint(base).state_fingerprint, first);
  EXPECT_EQ(first.size(), 16U);
  for (const std::string_view mode : modes) {
    ProcessOutputState state = state_fed("prompt $ ");
    const std::string before = take_terminal_checkpoint(state).state_fingerprint;
    feed_process_output(state, mode, true);
    EXPECT_NE(take_terminal_checkpoint(state).state_fingerprint, before) << mode.substr(1);
  }
}

TEST(TerminalCheckpointTest, FingerprintTexts) {
  EXPECT_EQ(fingerprint_text(1), "0000000000000001");
  EXPECT_EQ(fingerprint_text(0xABCDEF0123456789ULL), "abcdef0123456789");
  const std::uint8_t text[] = {'h', 'i', 0xFF};
  EXPECT_EQ(text_fingerprint("hi"), fingerprint_text(vt::siphash13(text)));
  const std::uint8_t bytes[] = {2, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'};
  EXPECT_EQ(byte_string_fingerprint("hi"), fingerprint_text(vt::siphash13(bytes)));
}

TEST(TerminalCheckpointTest, RecordCarriesTheTerminalState) {
  ProcessOutputState state = state_fed("\x1b[?2004h\x1b[?1002h\x1b[?1006hready", 100, 30);
  set_output_run(state, 4);
  const TerminalCheckpoint c = take_terminal_checkpoint(state);
  EXPECT_EQ(c.rows, 30);
  EXPECT_EQ(c.cols, 100);
  EXPECT_EQ(c.primary_rows, 30);
  EXPECT_TRUE(c.modes.bracketed_paste);
  EXPECT_EQ(c.modes.mouse_mode, MouseMode::button_motion);
  EXPECT_EQ(c.modes.mouse_encoding, MouseEncoding::sgr);
  EXPECT_EQ(c.output_run_id, 4U);
  std::string entry;
  write_active_screen_entry_replay(entry, state.grid);
  EXPECT_EQ(c.entry_replay, entry);
  EXPECT_EQ(testing::dump_screen(c.grid), testing::dump_screen(state.grid));
  EXPECT_FALSE(c.caller_slot);
}

TEST(TerminalCheckpointTest, PendingHistoryIsTakenOnce) {
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + "\r\n";
  ProcessOutputState state = state_fed(lines);
  const TerminalCheckpoint first = take_terminal_checkpoint(state);
  ASSERT_TRUE(first.pending_history.has_value());
  EXPECT_TRUE(first.pending_history->has_lines());
  EXPECT_EQ(first.primary_history_len, state.grid.primary.history_len());
  const TerminalCheckpoint second = take_terminal_checkpoint(state);
  EXPECT_FALSE(second.pending_history->has_lines());
  // Taking the history changes neither the record nor its fingerprint.
  EXPECT_EQ(second.state_fingerprint, first.state_fingerprint);
}

TEST(TerminalCheckpointTest, ResizeAndClearAdvanceTheRebuildGenerationAndRebuildTheModel) {
  ProcessOutputState state = state_fed("before\r\n");
  const std::uint64_t first = take_terminal_checkpoint(state).rebuild_generation;
  EXPECT_EQ(take_terminal_checkpoint(state).rebuild_generation, first);

  rebuild_terminal_grid(state, 60, 20);
  feed_process_output(state, "after resize\r\n", true);
  const TerminalCheckpoint resized = take_terminal_checkpoint(state);
  EXPECT_GT(resized.rebuild_generation, first);
  EXPECT_EQ(resized.parity.kind, ParityKind::match);
  EXPECT_EQ(checkpoint_slot(state).parity->model.cols(), 60);

  reset_terminal_grid(state);
  EXPECT_GT(take_terminal_checkpoint(state).rebuild_generation, resized.rebuild_generation);
}

TEST(TerminalCheckpointTest, ParityModelFollowsFedOutputWithoutARebuild) {
  ProcessOutputState state = state_fed("first\r\n");
  (void)take_terminal_checkpoint(state);
  ASSERT_FALSE(parity_model_stale(state));
  const ScreenModelRebuild* kept = &*checkpoint_slot(state).parity;
  // The feed hands each chunk on to the model: no rebuild is due.
  feed_process_output(state, "\x1b[20h", true);
  EXPECT_FALSE(parity_model_stale(state));
  EXPECT_EQ(&*checkpoint_slot(state).parity, kept);
  // The scanner of the kept model saw newline mode.
  EXPECT_TRUE(checkpoint_slot(state).parity->newline_mode);
  EXPECT_EQ(take_terminal_checkpoint(state).parity.kind, ParityKind::match);
  mark_parity_model_stale(state);
  EXPECT_TRUE(parity_model_stale(state));
}

TEST(TerminalCheckpointTest, EveryResizeAndClearAdvancesOneGenerationOfTheSameSlot) {
  ProcessOutputState state = state_fed("before\r\n");
  const std::uint64_t first = take_terminal_checkpoint(state).rebuild_generation;
  const CheckpointSlot* slot = &checkpoint_slot(state);
  // Each kind of resize: reflow (the grid is replaced), in place, and to the same size.
  rebuild_terminal_grid(state, 60, 20);
  rebuild_terminal_grid(state, 60, 20);
  EXPECT_EQ(&checkpoint_slot(state), slot);
  EXPECT_TRUE(parity_model_stale(state));
  const TerminalCheckpoint resized = take_terminal_checkpoint(state);
  EXPECT_EQ(resized.rebuild_generation, first + 2);
  EXPECT_EQ(resized.parity.kind, ParityKind::match);

  // A clear leaves an empty model that follows on at once.
  checkpoint_slot(state).cached_history_text = "old";
  reset_terminal_grid(state);
  EXPECT_FALSE(parity_model_stale(state));
  EXPECT_FALSE(checkpoint_slot(state).cached_history_text);
  EXPECT_EQ(model_visible_text(checkpoint_slot(state).parity->model), "");
  feed_process_output(state, "after clear\r\n", true);
  EXPECT_FALSE(parity_model_stale(state));
  const TerminalCheckpoint cleared = take_terminal_checkpoint(state);
  EXPECT_EQ(cleared.rebuild_generation, first + 3);
  EXPECT_EQ(cleared.parity.kind, ParityKind::match);
}

}  // namespace
}  // namespace plax::terminal
