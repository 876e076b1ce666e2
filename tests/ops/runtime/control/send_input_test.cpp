#include "ops/runtime/control/send_input.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/pseudo_terminal.hpp"
#include "process/manager/spawn_process_pty.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;
using Kind = SendInputOutcome::Kind;

/// Speaks for an HTTP caller: a stranger to every process.
class HttpCaller final : public InputActorSource {
 public:
  std::expected<InputActor, SendInputOutcome> resolve_input_actor() override {
    InputActor actor;
    actor.id = "script";
    actor.display_name = "script";
    actor.surface = McpInputSurface::Http;
    return actor;
  }
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

/// Waits, bounded, until `done` holds; false when it never did.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Process 7 of project 3 runs /bin/sh in a real pseudo terminal. The shell writes what it
// read into files of the test's folder, so its output is never needed.
class SendInput : public testing::Test {
 protected:
  void start(const std::string& command, ProcessKind kind, bool with_row = true) {
    if (with_row) insert_row();
    ProcessLaunchConfig config;
    config.process_id = 7;
    config.project_id = 3;
    config.name = "target";
    config.kind = kind;
    config.command = "cd '" + db.dir().path().string() + "'; " + command;
    config.working_dir = "/";
    handle = new_process_instance_handle(std::move(config));
    auto started = spawn_process_pty(*handle->lock_ignoring_poison());
    ASSERT_TRUE(started.has_value()) << started.error();
    registry.insert(handle);
    context.database = &db.handle();
    context.deliveries = &deliveries;
    context.delivery.registry = &registry;
    context.workers = &workers;
    context.tasks = &tasks;
  }
  void insert_row() {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (3, 'p', '/p');"
        "INSERT INTO processes (id, project_id, name, command, kind) VALUES "
        "(7, 3, 'target', 'sh', 'terminal');");
  }
  /// Reads the terminal's output until `needle` came.
  void wait_for_output(std::string_view needle) {
    int fd = handle->lock_ignoring_poison()->pty_session->reader.get();
    std::string seen;
    char buffer[4096];
    while (seen.find(needle) == std::string::npos) {
      auto ready = platform::wait_for_fd(fd, POLLIN, -1, 10000ms);
      ASSERT_TRUE(ready.has_value() && *ready == platform::WaitResult::Ready) << seen;
      auto got = platform::read_terminal_output(fd, buffer, -1);
      ASSERT_TRUE(got.has_value() && *got > 0) << seen;
      seen.append(buffer, *got);
    }
  }
  SendInputRequest text(std::string value, PtyInstant deadline = PtyClock::now() + 30s) {
    SendInputRequest request;
    request.target_process_id = 7;
    request.text = std::move(value);
    request.actor_source = std::make_shared<HttpCaller>();
    request.deadline = deadline;
    return request;
  }
  std::string audit(std::string_view column) {
    return db.text(std::string("SELECT ") + std::string(column) +
                   " FROM mcp_input_audit ORDER BY id DESC LIMIT 1");
  }

  test::TestDatabase db;
  ProcessRegistry registry;
  ProcessInstanceHandle handle;
  InputDeliveryRegistry deliveries;
  InputTaskOwner tasks;
  SendInputContext context;
  InputTargetWorkers workers{TimerDeliveryContext{&registry, nullptr, {}, {}}, deliveries};
};

TEST_F(SendInput, ATextSubmittedToAShellIsDeliveredAndSettledInAuditAndRegistry) {
  start("IFS= read -r line; printf '%s' \"$line\" > got", ProcessKind::Command);
  SendInputOutcome outcome = send_input_op(context, text("hello"));
  ASSERT_EQ(outcome.kind, Kind::Accepted) << outcome.message;
  EXPECT_FALSE(outcome.receipt.pending);
  EXPECT_EQ(outcome.receipt.bytes_sent, 6u);
  EXPECT_TRUE(outcome.receipt.appended_enter);
  EXPECT_EQ(audit("status"), "delivered");
  EXPECT_EQ(db.scalar("SELECT bytes_delivered_at_least FROM mcp_input_audit"), 6);
  auto listed = deliveries.snapshot_process_input_deliveries(7);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].status, DeliveryStatus::Delivered);
  EXPECT_TRUE(listed[0].direct_write);
  ASSERT_TRUE(eventually([&] { return read_file(db.dir().path() / "got") == "hello"; }));
}

TEST_F(SendInput, NoByteIsWrittenWhileTheDeliveryCannotBeAudited) {
  start("IFS= read -r line; printf '%s' \"$line\" > got", ProcessKind::Command, false);
  // Without its row the target cannot be audited: the refusal comes before any byte.
  SendInputOutcome refused = send_input_op(context, text("first"));
  ASSERT_EQ(refused.kind, Kind::Refused);
  EXPECT_EQ(refused.message, "Process 7 no longer exists");
  insert_row();
  SendInputOutcome sent = send_input_op(context, text("second"));
  ASSERT_EQ(sent.kind, Kind::Accepted) << sent.message;
  ASSERT_TRUE(eventually([&] { return read_file(db.dir().path() / "got") == "second"; }));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM mcp_input_audit"), 1);
}

TEST_F(SendInput, AQueuedDeliveryStillWaitingAtTheDeadlineIsReportedPendingAndWrittenLater) {
  start("IFS= read -r line; printf 'line' > got", ProcessKind::Agent);
  PtyWriterHandle& writer = *handle->lock_ignoring_poison()->current_writer();
  // Another writer holds the turn, so the queued Enter waits in the worker.
  writer.admission->lock()->in_flight_turns = 1;
  SendInputRequest request;
  request.target_process_id = 7;
  request.bytes = "\r";
  request.actor_source = std::make_shared<HttpCaller>();
  request.deadline = PtyClock::now() + 500ms;
  SendInputOutcome outcome = send_input_op(context, std::move(request));
  ASSERT_EQ(outcome.kind, Kind::Accepted) << outcome.message;
  EXPECT_TRUE(outcome.receipt.pending);
  ASSERT_TRUE(outcome.receipt.delivery_id.has_value());

  writer.admission->lock()->in_flight_turns = 0;
  ASSERT_TRUE(eventually([&] {
    for (const auto& ended : deliveries.recent_queued_deliveries()) {
      if (ended.delivery_id == *outcome.receipt.delivery_id) {
        return ended.status == DeliveryStatus::Delivered;
      }
    }
    return false;
  }));
  ASSERT_TRUE(eventually([&] { return read_file(db.dir().path() / "got") == "line"; }));
}

TEST_F(SendInput, InputWhoseFateIsUnknownIsReportedUncertainAndNeverAsDelivered) {
  start("stty raw -echo; echo ready; sleep 60", ProcessKind::Command);
  wait_for_output("ready");
  // Far more than the terminal buffers while nobody reads: the write blocks part-way.
  SendInputRequest request;
  request.target_process_id = 7;
  request.bytes = std::string(256 * 1024, 'x');
  request.actor_source = std::make_shared<HttpCaller>();
  request.deadline = PtyClock::now() + 500ms;
  SendInputOutcome outcome = send_input_op(context, std::move(request));
  EXPECT_EQ(outcome.kind, Kind::TimedOutAfterHandoff);
  EXPECT_EQ(audit("status"), "attempted");

  // The run ends under the blocked write: what reached the terminal is a lower bound.
  handle->lock_ignoring_poison()->current_writer()->writer->retire();
  ASSERT_TRUE(eventually([&] { return audit("status") != "attempted"; }));
  EXPECT_EQ(audit("status"), "uncertain");
  EXPECT_EQ(audit("reason"), "delivery_outcome_unknown");
  EXPECT_GT(db.scalar("SELECT bytes_delivered_at_least FROM mcp_input_audit"), 0);
  EXPECT_EQ(deliveries.snapshot_process_input_deliveries(7).at(0).status,
            DeliveryStatus::Uncertain);
}

TEST_F(SendInput, AMessageACanonicalTerminalWouldCutIsNotDelivered) {
  start("IFS= read -r line; printf '%s' \"${#line}\" > got", ProcessKind::Command);
  SendInputOutcome cut = send_input_op(context, text(std::string(5000, 'a')));
  ASSERT_EQ(cut.kind, Kind::ProcessError);
  ASSERT_TRUE(cut.error.has_value());
  EXPECT_EQ(cut.error->get_if<AppError::AgentInputUnsupported>()->reason,
            "canonical_line_too_long");
  EXPECT_EQ(audit("status"), "undelivered");
  EXPECT_EQ(audit("reason"), "canonical_line_too_long");
  SendInputOutcome whole = send_input_op(context, text(std::string(4000, 'b')));
  ASSERT_EQ(whole.kind, Kind::Accepted) << whole.message;
  ASSERT_TRUE(eventually([&] { return read_file(db.dir().path() / "got") == "4000"; }));
}

TEST_F(SendInput, RequestsAreCheckedBeforeAnythingIsRecorded) {
  start("IFS= read -r line", ProcessKind::Command);
  SendInputRequest neither;
  neither.target_process_id = 7;
  neither.actor_source = std::make_shared<HttpCaller>();
  neither.deadline = PtyClock::now() + 30s;
  SendInputOutcome invalid = send_input_op(context, neither);
  EXPECT_EQ(invalid.kind, Kind::InvalidInput);
  EXPECT_FALSE(invalid.both_given);
  SendInputRequest unknown = text("x");
  unknown.target_process_id = 99;
  unknown.bytes = "y";
  EXPECT_EQ(send_input_op(context, unknown).kind, Kind::TargetError);
  SendInputRequest outside = text("x");
  outside.scope_project_id = 4;
  EXPECT_EQ(send_input_op(context, outside).message, "Process '7' not found");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM mcp_input_audit"), 0);
  EXPECT_EQ(applied_input_wait(0), 250u);
  EXPECT_EQ(applied_input_wait(10001), 10000u);
  EXPECT_EQ(applied_input_wait(std::nullopt), std::nullopt);
  ASSERT_EQ(send_input_op(context, text("end")).kind, Kind::Accepted);
}

}  // namespace
}  // namespace plax
