#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "process/instance/process_diagnostics.hpp"
#include "process/instance/process_output_feed.hpp"
#include "process/terminal_patch_stream/patch_stream_diagnostics.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

ProcessLaunchConfig config() {
  ProcessLaunchConfig c;
  c.process_id = 12;
  c.project_id = 3;
  c.name = "web";
  c.command = "npm run dev";
  return c;
}

class TerminalPanicDiagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    auto locked = instance->lock_ignoring_poison();
    records = terminal_panic_records(*locked);
    records.patch_stream = terminal::patch_stream_panic_summary(stream);
  }

  Json diagnostics(std::string_view payload = "boom") {
    return terminal_panic_diagnostics(12, "pty.collector.batch", payload, Json{{"batch", 1}},
                                      records, now);
  }

  ProcessInstanceHandle instance = new_process_instance_handle(config());
  std::shared_ptr<terminal::TerminalPatchStreamLock> stream =
      terminal::create_terminal_patch_stream("term-12");
  TerminalPanicRecords records;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

TEST_F(TerminalPanicDiagnostics, AFailureUnderTheOutputLockShowsItPoisonedAndTheRestIntact) {
  **records.osc_title->lock() = std::string("building");
  {
    auto output = records.output->lock_ignoring_poison();
    feed_process_output(*output, "hello\r\n", true);
  }
  const Json before = diagnostics();
  EXPECT_EQ(before["output"]["totalBytes"], 7);
  EXPECT_EQ(keys_of(before["output"]), (std::vector<std::string>{"runId", "totalBytes", "frame"}));
  EXPECT_EQ(
      keys_of(before["output"]["frame"]),
      (std::vector<std::string>{"screenSeq", "bufferKind", "rows", "cols", "historyLineCount"}));
  EXPECT_EQ(before["output"]["frame"]["bufferKind"], "main");

  std::exception_ptr failure;
  try {
    auto output = records.output->lock();
    ASSERT_TRUE(output.has_value());
    throw std::runtime_error("row map shorter than the rows it rotates at row 7");
  } catch (...) {
    failure = std::current_exception();
  }
  const Json after = diagnostics(panic_payload_text(failure));
  EXPECT_EQ(keys_of(after),
            (std::vector<std::string>{"processId", "stage", "panicPayload", "extra", "oscTitle",
                                      "output", "terminalHistory", "terminalPatchStream"}));
  EXPECT_EQ(after["processId"], 12);
  EXPECT_EQ(after["stage"], "pty.collector.batch");
  EXPECT_EQ(after["panicPayload"], "row map shorter than the rows it rotates at row 7");
  EXPECT_EQ(after["extra"], (Json{{"batch", 1}}));
  EXPECT_EQ(after["oscTitle"], "building");
  EXPECT_EQ(after["output"], (Json{{"lock", "poisoned"}}));
  EXPECT_TRUE(after["terminalHistory"].is_object());
  EXPECT_FALSE(after["terminalHistory"].contains("lock"));
}

TEST_F(TerminalPanicDiagnostics, PayloadsThatCarryNoTextAreNamedSo) {
  auto text_of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return panic_payload_text(std::current_exception());
    }
  };
  EXPECT_EQ(text_of(std::logic_error("formatted 42")), "formatted 42");
  EXPECT_EQ(text_of(std::string("owned text")), "owned text");
  EXPECT_EQ(text_of("static text"), "static text");
  EXPECT_EQ(text_of(42), "non-string panic payload");
  EXPECT_EQ(panic_payload_text(nullptr), "non-string panic payload");
}

TEST_F(TerminalPanicDiagnostics, HistorySummaryFromEmptyToTheLargestLineId) {
  const Json empty = diagnostics()["terminalHistory"];
  EXPECT_EQ(keys_of(empty),
            (std::vector<std::string>{"runEpoch", "historyGeneration", "len", "firstLineId",
                                      "lastLineId", "nextLineId", "historyAnchorLineId"}));
  EXPECT_EQ(empty["len"], 0);
  EXPECT_TRUE(empty["firstLineId"].is_null());
  EXPECT_TRUE(empty["lastLineId"].is_null());
  EXPECT_TRUE(empty["historyAnchorLineId"].is_null());

  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  {
    auto history = records.history->lock_ignoring_poison();
    std::vector<terminal::PendingHistoryLine> lines;
    for (int i = 0; i < 3; ++i) {
      lines.push_back(terminal::PendingHistoryLine{terminal::PendingHistoryLine::Plain{"x"}});
    }
    history->append_history_lines(kMax - 3, std::move(lines));
  }
  const Json full = diagnostics()["terminalHistory"];
  EXPECT_EQ(full["len"], 3);
  EXPECT_EQ(full["firstLineId"], kMax - 2);
  EXPECT_EQ(full["lastLineId"], kMax);
  EXPECT_EQ(full["historyAnchorLineId"], kMax);
}

TEST_F(TerminalPanicDiagnostics, PatchStreamSummaryListsViewersSortedAndItsPositions) {
  const Json none = diagnostics()["terminalPatchStream"];
  EXPECT_EQ(keys_of(none),
            (std::vector<std::string>{
                "attachedViewerCount", "attachedViewerIds", "hasAttachedViewers",
                "viewerFrontierRunEpoch", "viewerFrontierScreenSeq", "bufferedDocumentExists",
                "bufferedDocument", "detachedBufferingBeganAgoMs", "pinnedFrontier"}));
  EXPECT_EQ(none["attachedViewerCount"], 0);
  EXPECT_EQ(none["attachedViewerIds"], Json::array());
  EXPECT_EQ(none["hasAttachedViewers"], false);
  EXPECT_TRUE(none["viewerFrontierRunEpoch"].is_null());
  EXPECT_TRUE(none["viewerFrontierScreenSeq"].is_null());
  EXPECT_TRUE(none["pinnedFrontier"].is_null());
  EXPECT_TRUE(none["detachedBufferingBeganAgoMs"].is_null());

  {
    auto locked = stream->lock_ignoring_poison();
    terminal::set_viewer_cursor(*locked, "b1", 41);
    terminal::set_viewer_cursor(*locked, "a2", std::nullopt);
    locked->viewer_frontier = terminal::ViewerFrontier{2, 5, 40};
    terminal::TerminalScreenState base;
    base.terminal_id = "term-12";
    base.run_epoch = 2;
    base.screen_sequence = 40;
    base.history_generation = 5;
    locked->baseline = base;
    base.screen_sequence = 41;
    base.history_anchor_line_id = 300;
    locked->buffered_screen = base;
    locked->detached_buffering_began = now - 1500ms;
  }
  const Json some = diagnostics()["terminalPatchStream"];
  EXPECT_EQ(some["attachedViewerCount"], 2);
  EXPECT_EQ(some["attachedViewerIds"], (Json{"a2", "b1"}));
  EXPECT_EQ(some["hasAttachedViewers"], true);
  EXPECT_EQ(some["viewerFrontierRunEpoch"], 2);
  EXPECT_EQ(some["viewerFrontierScreenSeq"], 40);
  EXPECT_EQ(some["bufferedDocumentExists"], true);
  EXPECT_EQ(some["bufferedDocument"], (Json{{"terminalId", "term-12"},
                                            {"runEpoch", 2},
                                            {"screenSeq", 41},
                                            {"historyAnchorLineId", 300},
                                            {"historyGeneration", 5}}));
  EXPECT_EQ(some["detachedBufferingBeganAgoMs"], 1500);
  EXPECT_TRUE(some["pinnedFrontier"]["historyAnchorLineId"].is_null());
}

TEST_F(TerminalPanicDiagnostics, PoisonedRecordsAreReportedAndTheLineIsStillWritten) {
  records.history->lock_ignoring_poison().poison();
  stream->lock_ignoring_poison().poison();
  records.osc_title->lock_ignoring_poison().poison();
  const Json json = diagnostics();
  EXPECT_TRUE(json["oscTitle"].is_null());
  EXPECT_EQ(json["terminalHistory"], (Json{{"lock", "poisoned"}}));
  EXPECT_EQ(json["terminalPatchStream"], (Json{{"lock", "poisoned"}}));

  testing::internal::CaptureStderr();
  log_terminal_panic_diagnostics(12, "attach_terminal", nullptr, records, Json(nullptr));
  const std::string line = testing::internal::GetCapturedStderr();
  ASSERT_EQ(line.rfind("[terminal-panic-diagnostics] {", 0), 0u) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const Json logged = Json::parse(line.substr(line.find('{')));
  EXPECT_EQ(logged["panicPayload"], "non-string panic payload");
  EXPECT_EQ(logged["stage"], "attach_terminal");
}

TEST_F(TerminalPanicDiagnostics, StageExtrasWrapTheProcessSnapshot) {
  auto locked = instance->lock_ignoring_poison();
  const Json extra = terminal_document_stage_extra(*locked, 12, true);
  EXPECT_EQ(keys_of(extra), (std::vector<std::string>{"process", "stageExtra"}));
  EXPECT_EQ(extra["process"]["instanceId"], 12);
  EXPECT_EQ(extra["stageExtra"],
            (Json{{"requestedProcessId", 12}, {"emitDiagnosticsBaseline", true}}));
  EXPECT_EQ(process_stage_extra(*locked, Json("x"))["stageExtra"], "x");
}

TEST(TerminalDiagnosticsRecord, TimeIsTextAndTheKeysKeepTheirOrder) {
  const auto at = std::chrono::system_clock::time_point(1'700'000'000'123'456us);
  const Json record = terminal_diagnostics_record("warn", "parity mismatch", Json{{"row", 3}}, at);
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"ts", "source", "level", "message", "meta"}));
  EXPECT_EQ(record["ts"], "1700000000123");
  EXPECT_EQ(record["source"], kTerminalDiagnosticsSource);
  EXPECT_EQ(record["level"], "warn");
  const auto before_1970 = std::chrono::system_clock::time_point(-5s);
  EXPECT_EQ(terminal_diagnostics_record("info", "m", nullptr, before_1970)["ts"], "0");

  testing::internal::CaptureStderr();
  write_terminal_diagnostics_record("debug", "bad \xFF text", nullptr);
  write_terminal_diagnostics_record("debug", "fine", Json{{"a", 1}});
  const std::string out = testing::internal::GetCapturedStderr();
  // The record that cannot be serialised is left out; the other is one line of JSON.
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(Json::parse(out)["message"], "fine");
}

}  // namespace
}  // namespace plax
