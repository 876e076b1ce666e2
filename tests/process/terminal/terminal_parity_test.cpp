#include "process/terminal/terminal_parity.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "grid_fixture.hpp"
#include "process/terminal/publication/terminal_history.hpp"

namespace plax::terminal {
namespace {

using Json = nlohmann::ordered_json;

struct Line {
  std::string level;
  std::string message;
  Json meta;
};

struct Recorder {
  std::vector<Line> lines;
  TerminalDiagnosticWriter writer() {
    return [this](std::string_view level, std::string_view message, const Json& meta) {
      lines.push_back(Line{std::string(level), std::string(message), meta});
    };
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Line& l : lines) out.push_back(l.message);
    return out;
  }
};

TerminalParityObservation observation(VisibleParityState state, std::string render = "r1",
                                      std::string shadow = "s1") {
  TerminalParityObservation o;
  o.render_visible_hash = std::move(render);
  o.shadow_visible_hash = std::move(shadow);
  o.diagnostics_hash = "d";
  o.run_epoch = 3;
  o.screen_seq = 9;
  o.rows = 24;
  o.cols = 80;
  o.visible_parity_state = state;
  return o;
}

std::vector<std::string> names(const std::vector<DiagnosticLevelMessage>& events) {
  std::vector<std::string> out;
  for (const auto& [level, message] : events) out.push_back(std::string(message));
  return out;
}

TEST(TerminalParityTest, OnlyTheExactWordsTurnTheSwitchOn) {
  const struct {
    std::optional<std::string_view> value;
    bool on;
  } cases[] = {
      {"1", true},
      {"on", true},
      {"On", true},
      {"YES", true},
      {"TRUE", true},
      {"Yes", true},
      {" 1", false},
      {"1 ", false},
      {" On ", false},
      {"yes\n", false},
      {"\ttrue", false},
      {"2", false},
      {"0", false},
      {"off", false},
      {"", false},
      {"y", false},
      {"truee", false},
      {std::nullopt, false},
      // Not valid text.
      {"\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_diagnostics_switch_value(c.value), c.on)
        << (c.value ? "\"" + std::string(*c.value) + "\"" : std::string("unset"));
  }
}

TEST(TerminalParityTest, DiagnosticLineKeysAndTimestamp) {
  Json meta;
  meta["b"] = 1;
  meta["a"] = "x";
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1234567));
  EXPECT_EQ(format_terminal_diagnostic(at, "info", "evt", meta),
            R"({"ts":"1234567","source":"terminal-diagnostics","level":"info","message":"evt",)"
            R"("meta":{"b":1,"a":"x"}})");
  const auto before_epoch = std::chrono::system_clock::time_point(std::chrono::milliseconds(-5));
  EXPECT_NE(format_terminal_diagnostic(before_epoch, "info", "evt", meta).find(R"("ts":"0")"),
            std::string::npos);
}

TEST(TerminalParityTest, FirstCallWithMismatchEmitsOnlyInTheFullStatePass) {
  TerminalParityObservation now = observation(VisibleParityState::visible_contents_mismatch);
  now.direct_ingest_fallback = true;
  now.resize_replay_state = 2;
  EXPECT_TRUE(parity_transition_events(std::nullopt, now).empty());
  EXPECT_EQ(names(parity_full_state_events(now)),
            (std::vector<std::string>{"server-terminal-state-parity-mismatch",
                                      "attach-checkpoint-v2-direct-ingest-fallback",
                                      "attach-checkpoint-v2-retained-raw-resize-rebuilt"}));
}

TEST(TerminalParityTest, TransitionsTable) {
  using V = VisibleParityState;
  // A mismatch that persists with the same digests is not repeated.
  EXPECT_TRUE(parity_transition_events(observation(V::visible_contents_mismatch),
                                       observation(V::visible_contents_mismatch))
                  .empty());
  EXPECT_EQ(names(parity_transition_events(observation(V::visible_contents_mismatch),
                                           observation(V::visible_contents_mismatch, "r2"))),
            std::vector<std::string>{"server-terminal-state-parity-mismatch"});
  EXPECT_EQ(names(parity_transition_events(observation(V::active_screen_mismatch),
                                           observation(V::match))),
            std::vector<std::string>{"server-terminal-state-parity-ok"});
  EXPECT_TRUE(parity_transition_events(observation(V::match), observation(V::match)).empty());

  TerminalParityObservation before = observation(V::match);
  before.direct_ingest_fallback = true;
  before.semantic_gap_ignored = true;
  before.resize_replay_state = 1;
  TerminalParityObservation after = observation(V::match);
  after.resize_replay_state = 3;
  // Fallback cleared: resynced; the semantic gap clearing is not an event.
  EXPECT_EQ(names(parity_transition_events(before, after)),
            (std::vector<std::string>{"attach-checkpoint-v2-direct-ingest-resynced",
                                      "attach-checkpoint-v2-replay-state-invalidated"}));
  after.resize_replay_state = 0;
  EXPECT_EQ(names(parity_transition_events(before, after)),
            std::vector<std::string>{"attach-checkpoint-v2-direct-ingest-resynced"});
  // The full-state pass never reports a resync.
  EXPECT_EQ(names(parity_full_state_events(after)),
            std::vector<std::string>{"server-terminal-state-parity-ok"});
}

TEST(TerminalParityTest, ParityMetaKeysInOrder) {
  TerminalParityObservation o = observation(VisibleParityState::visible_state_mismatch);
  o.alternate_active = true;
  o.semantic_gap_ignored = true;
  EXPECT_EQ(parity_event_meta(17, o).dump(),
            R"({"processId":17,"runEpoch":3,"screenSeq":9,"rows":24,"cols":80,)"
            R"("activeScreen":"alternate","visibleParityState":"visible_state_mismatch",)"
            R"("renderVisibleHash":"r1","shadowVisibleHash":"s1","diagnosticsHash":"d",)"
            R"("directIngestState":"direct","semanticGapState":"ignored_extended_sequence",)"
            R"("resizeReplayState":"not_needed"})");
}

TEST(TerminalParityTest, StartupRowJson) {
  StartupRow row{"   hello  ", true};
  EXPECT_EQ(startup_row_json(4, &row).dump(),
            R"({"row":4,"wrapped":true,"leadingSpaces":3,"text":"hello","blank":false})");
  EXPECT_EQ(startup_row_json(2, nullptr).dump(), R"({"row":2,"missing":true})");
  EXPECT_EQ(cursor_json(CursorState{1, 2, false, CursorShape::bar}).dump(),
            R"({"row":1,"col":2,"visible":false,"shape":"bar"})");
}

TEST(TerminalParityTest, StartupRowsAreCutAt96Characters) {
  TerminalGrid grid(3, 130);
  testing::type(grid, std::string(120, 'x'));
  const std::vector<StartupRow> rows = startup_rows(grid.active());
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].text, std::string(96, 'x') + "...");
  EXPECT_EQ(rows[1].text, "");
}

class StartupScreenTest : public ::testing::Test {
 protected:
  TerminalDiagnosticsState state;
  Recorder recorder;
  StartupCapture capture(std::vector<std::string> texts, std::uint64_t epoch = 5) {
    StartupCapture c;
    c.run_epoch = epoch;
    c.screen_seq = 1;
    for (std::string& t : texts) c.rows.push_back(StartupRow{std::move(t), false});
    return c;
  }
  void step(const StartupCapture& c, std::optional<bool> previous_alternate = std::nullopt) {
    run_startup_screen_step(state, 7, c, previous_alternate, recorder.writer());
  }
};

TEST_F(StartupScreenTest, BaselineListsTheFirstTwoNonBlankRows) {
  state.tool_type = kAgentToolTypeAmp;
  step(capture({"", " ", "\t", "row three", "", "row five", "row six"}));
  ASSERT_EQ(recorder.lines.size(), 1U);
  EXPECT_EQ(recorder.lines[0].level, "debug");
  EXPECT_EQ(recorder.lines[0].message, "amp-startup-screen-baseline");
  const Json& visible = recorder.lines[0].meta["visibleRows"];
  ASSERT_EQ(visible.size(), 2U);
  EXPECT_EQ(visible[0]["row"], 3);
  EXPECT_EQ(visible[1]["row"], 5);
}

TEST_F(StartupScreenTest, ThreeDiffsAtMostPerBaselineAndANewRunStartsOver) {
  state.tool_type = kAgentToolTypeAmp;
  step(capture({"a"}));
  for (int i = 0; i < 5; ++i) step(capture({"a", "change " + std::to_string(i)}));
  EXPECT_EQ(recorder.messages(),
            (std::vector<std::string>{"amp-startup-screen-baseline", "amp-startup-screen-diff",
                                      "amp-startup-screen-diff", "amp-startup-screen-diff"}));
  const Json& first_diff = recorder.lines[1].meta;
  EXPECT_EQ(first_diff["previousActiveScreen"], nullptr);
  EXPECT_EQ(first_diff["changedRows"][0]["before"]["missing"], true);
  // Unchanged rows with a screen switch still give a diff.
  step(capture({"x"}, 6));
  step(capture({"x"}, 6), false);
  EXPECT_EQ(recorder.lines.size(), 5U);
  StartupCapture switched = capture({"x"}, 6);
  switched.alternate_active = true;
  step(switched, false);
  ASSERT_EQ(recorder.lines.size(), 6U);
  EXPECT_EQ(recorder.lines[5].meta["screenChanged"], true);
  EXPECT_EQ(recorder.lines[5].meta["previousActiveScreen"], "normal");
}

TEST_F(StartupScreenTest, OtherToolTypesForgetTheBaseline) {
  state.tool_type = kAgentToolTypeAmp;
  step(capture({"a"}));
  state.tool_type = 0;
  step(capture({"b"}));
  EXPECT_FALSE(state.startup_baseline_run_epoch.has_value());
  EXPECT_TRUE(state.previous_startup_rows.empty());
  EXPECT_EQ(recorder.lines.size(), 1U);
}

TEST(TerminalParityDocumentTest, TwoPassesOverOneDiagnosticsState) {
  ProcessOutputLock output;
  {
    auto out = output.lock();
    (*out)->grid = TerminalGrid(4, 20);
    testing::type((*out)->grid, "hello\nworld");
    const std::string raw = "hello\r\nworld";
    (*out)->retained_output.assign(raw.begin(), raw.end());
    (*out)->total_output_bytes = raw.size();
  }
  TerminalHistoryLock history;
  TerminalDiagnosticsLock diagnostics;
  (*diagnostics.lock())->tool_type = kAgentToolTypeAmp;
  Recorder recorder;
  const std::array<DiagnosticPass, 2> passes = {DiagnosticPass::transitions,
                                                DiagnosticPass::full_state};
  auto doc = build_terminal_document_with_diagnostics(1, output, history, diagnostics, passes,
                                                      recorder.writer());
  ASSERT_TRUE(doc.has_value());
  // Transitions pass: no previous observation; full-state pass: the parity state.
  EXPECT_EQ(recorder.messages(), (std::vector<std::string>{"amp-startup-screen-baseline",
                                                           "server-terminal-state-parity-ok"}));

  // The grid loses a line the model keeps: a contents mismatch.
  {
    auto out = output.lock();
    const std::string more = "\r\nlost";
    (*out)->retained_output.insert((*out)->retained_output.end(), more.begin(), more.end());
    (*out)->total_output_bytes += more.size();
  }
  recorder.lines.clear();
  doc = build_terminal_document_with_diagnostics(1, output, history, diagnostics, passes,
                                                 recorder.writer());
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(recorder.messages(),
            (std::vector<std::string>{"server-terminal-state-parity-mismatch",
                                      "server-terminal-state-parity-mismatch"}));
  EXPECT_EQ(recorder.lines[0].meta["visibleParityState"], "visible_contents_mismatch");
}

TEST(TerminalParityDocumentTest, DebugToolTakesTheOrdinaryPathUnlessSwitchedOnForAmp) {
  ProcessOutputLock output;
  TerminalHistoryLock history;
  TerminalDiagnosticsLock diagnostics;
  Recorder recorder;
  ASSERT_TRUE(
      debug_tool_terminal_document(1, output, history, diagnostics, true, recorder.writer()));
  EXPECT_TRUE(recorder.lines.empty());
  (*diagnostics.lock())->tool_type = kAgentToolTypeAmp;
  ASSERT_TRUE(
      debug_tool_terminal_document(1, output, history, diagnostics, false, recorder.writer()));
  EXPECT_TRUE(recorder.lines.empty());
  ASSERT_TRUE(
      debug_tool_terminal_document(1, output, history, diagnostics, true, recorder.writer()));
  EXPECT_FALSE(recorder.lines.empty());
}

}  // namespace
}  // namespace plax::terminal
