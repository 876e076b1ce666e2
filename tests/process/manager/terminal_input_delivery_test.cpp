#include "process/manager/terminal_input_delivery.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "process/instance/run/run_fixture.hpp"
#include "process/manager/automated_message_delivery.hpp"
#include "process/manager/input_turns.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUncertainText =
    "Automated input paused after an incomplete delivery; it resumes once someone presses "
    "Enter in that terminal or the process restarts";

/// A shell that echoes nothing and prints each line it reads in brackets, `lines` times.
std::string line_reader(int lines) {
  return "stty -echo; echo ready; i=0; while [ $i -lt " + std::to_string(lines) +
         " ]; do IFS= read -r line; printf 'got[%s]\\n' \"$line\"; i=$((i+1)); done";
}

struct Target {
  ProcessRegistry registry;
  ProcessInstanceHandle handle;

  explicit Target(std::string command, ProcessKind kind = ProcessKind::Command) {
    handle = test::start_instance(test::shell_config(std::move(command), kind));
    registry.insert(handle);
    test::pump_output_until(handle, "ready");
  }
  PtyWriterHandle& writer() { return *handle->lock_ignoring_poison()->current_writer(); }
  std::expected<ProcessInputVisibility, AppError> deliver(
      std::string data, ProcessInputSource source, bool submits = false,
      InputOperationGuard* guard = nullptr, std::optional<PtyInstant> deadline = std::nullopt) {
    TerminalInputRequest request;
    request.process_id = 7;
    request.expected_run_epoch = 1;
    request.data = std::move(data);
    request.source = source;
    request.submits = submits;
    request.guard = guard;
    request.deadline = deadline;
    return deliver_terminal_input(registry, std::move(request));
  }
  std::string finish() {
    test::pump_output_to_end(handle);
    return test::screen_text(handle);
  }
};

TEST(TerminalInputDelivery, RefusalsBeforeTheWriteLeaveTheTerminalUntouched) {
  Target target(line_reader(1));
  // A passed deadline is refused before the process is even looked up.
  TerminalInputRequest late;
  late.process_id = 99;
  late.data = "x";
  late.deadline = PtyClock::now() - 1ms;
  EXPECT_EQ(deliver_terminal_input(target.registry, std::move(late)).error().display(),
            "Timer delivery deadline expired");

  TerminalInputRequest stale;
  stale.process_id = 7;
  stale.expected_run_epoch = 5;
  stale.data = "x";
  auto mismatch = deliver_terminal_input(target.registry, std::move(stale));
  ASSERT_FALSE(mismatch.has_value());
  const auto* epochs = mismatch.error().get_if<AppError::TerminalRunEpochMismatch>();
  ASSERT_NE(epochs, nullptr);
  EXPECT_EQ(epochs->terminal_id, "7");
  EXPECT_EQ(epochs->expected_run_epoch, 5u);
  EXPECT_EQ(epochs->actual_run_epoch, 1u);

  // A human operation opened on a writer that has since been replaced.
  auto other = PtyWriter::create(7, 1);
  ASSERT_TRUE(other.has_value());
  HumanOperationDeliveryRecord operation;
  operation.writer = *other;
  TerminalInputRequest chunk;
  chunk.process_id = 7;
  chunk.expected_run_epoch = 1;
  chunk.data = "x";
  chunk.human_operation = &operation;
  auto rejected = deliver_terminal_input(target.registry, std::move(chunk));
  ASSERT_FALSE(rejected.has_value());
  const auto* replaced = rejected.error().get_if<AppError::TerminalHumanOperationRejected>();
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->condition, "writer_replaced");
  EXPECT_EQ(replaced->delivered_bytes_at_least, 0u);
  EXPECT_TRUE(replaced->delivery_indeterminate);
  EXPECT_FALSE(operation.recorded);

  ASSERT_TRUE(target.deliver("fine\r", ProcessInputSource::Mcp, true).has_value());
  EXPECT_EQ(target.finish(), "ready\ngot[fine]\n");
}

TEST(TerminalInputDelivery, AnAutomatedWriteWithoutEnterPausesAutomationUntilAPersonSubmits) {
  Target target(line_reader(1));
  auto guard = begin_input_operation(target.writer(), false, nullptr, PtyClock::now());
  ASSERT_TRUE(guard.has_value());
  guard->token->mark_automated_message();
  ASSERT_TRUE(target.deliver("half", ProcessInputSource::Mcp, false, &*guard).has_value());
  EXPECT_TRUE(guard->delivered);
  end_input_operation(*guard);
  EXPECT_TRUE(target.writer().admission->lock()->uncertain_input);

  // Automated input is refused before writing; an empty write passes every interlock.
  EXPECT_EQ(begin_input_operation(target.writer(), false, nullptr, PtyClock::now()).error(),
            InputOperationRefusal::Uncertain);
  auto refused = target.deliver("x", ProcessInputSource::Mcp);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), kUncertainText);
  EXPECT_TRUE(target.deliver("", ProcessInputSource::Mcp).has_value());

  // A person's Enter submits the half-written line and ends the pause.
  const uint64_t sequence = target.writer().admission->lock()->submit_sequence;
  ASSERT_TRUE(target.deliver("\r", ProcessInputSource::Human, true).has_value());
  EXPECT_FALSE(target.writer().admission->lock()->uncertain_input);
  EXPECT_EQ(target.writer().admission->lock()->submit_sequence, sequence + 1);
  EXPECT_EQ(target.handle->lock_ignoring_poison()->human_input_count, 1u);
  EXPECT_TRUE(begin_input_operation(target.writer(), false, nullptr, PtyClock::now()).has_value());
  EXPECT_EQ(target.finish(), "ready\ngot[half]\n");
}

TEST(TerminalInputDelivery, AMessageSubmittedWithItsEnterLeavesTheInputCertain) {
  Target target(line_reader(2));
  AutomatedMessageRequest request;
  request.process_id = 7;
  request.message = "one";
  request.submit = true;
  request.expected_run_epoch = 1;
  auto pending = deliver_automated_message(target.registry, std::move(request));
  ASSERT_TRUE(pending.has_value()) << pending.error().display();
  auto sent = submit_pending_enter(target.registry, std::get<PendingSubmit>(std::move(*pending)));
  ASSERT_TRUE(sent.has_value()) << sent.error().display();
  EXPECT_EQ(*sent, 4u);
  EXPECT_FALSE(target.writer().admission->lock()->uncertain_input);
  ASSERT_TRUE(target.deliver("two\r", ProcessInputSource::Mcp, true).has_value());
  EXPECT_EQ(target.finish(), "ready\ngot[one]\ngot[two]\n");
}

TEST(TerminalInputDelivery, APersonOvertakesAWaitingAutomatedWriter) {
  Target target(line_reader(1));
  // Another writer holds the turn.
  target.writer().admission->lock()->in_flight_turns = 1;
  std::expected<ProcessInputVisibility, AppError> waited;
  std::thread automated([&] { waited = target.deliver("auto\r", ProcessInputSource::Mcp, true); });
  while (target.writer().admission->lock()->waiters.empty()) std::this_thread::yield();
  ASSERT_TRUE(target.deliver("person\r", ProcessInputSource::Human, true).has_value());
  automated.join();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().display(), "Automated input deferred: interaction");
  {
    auto fields = target.writer().admission->lock();
    EXPECT_TRUE(fields->waiters.empty());
    // The person's turn ended; the turn held by the other writer is still counted.
    EXPECT_EQ(fields->in_flight_turns, 1u);
    fields->in_flight_turns = 0;
  }
  EXPECT_EQ(target.finish(), "ready\ngot[person]\n");
}

TEST(TerminalInputDelivery, AWriterThatNeverGetsItsTurnGivesUpAsInputInFlight) {
  Target target(line_reader(1));
  target.writer().admission->lock()->in_flight_turns = 1;
  auto refused =
      target.deliver("x", ProcessInputSource::Mcp, false, nullptr, PtyClock::now() + 50ms);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Automated input deferred: input_in_flight");
  auto fields = target.writer().admission->lock();
  EXPECT_TRUE(fields->waiters.empty());
  fields->in_flight_turns = 0;
}

TEST(TerminalInputDelivery, ALineACanonicalTerminalWouldCutIsRefusedBeforeAnyByte) {
  Target target("echo ready; IFS= read -r line; echo \"length ${#line}\"");
  const std::string long_line(5000, 'a');
  auto refused = target.deliver(long_line + "\r", ProcessInputSource::Mcp, true);
  ASSERT_FALSE(refused.has_value());
  const auto* unsupported = refused.error().get_if<AppError::AgentInputUnsupported>();
  ASSERT_NE(unsupported, nullptr);
  EXPECT_EQ(unsupported->reason, "canonical_line_too_long");
  // Lines of the limit pass; nothing of the refused line arrived before them.
  const std::string fits(4095, 'b');
  ASSERT_TRUE(target.deliver(fits + "\r", ProcessInputSource::Mcp, true).has_value());
  EXPECT_NE(target.finish().find("length 4095"), std::string::npos);
}

TEST(TerminalInputDelivery, ARawTerminalTakesLongLinesWhole) {
  Target target("stty raw -echo; echo ready; head -c 5000 | wc -c");
  ASSERT_TRUE(target.deliver(std::string(5000, 'a'), ProcessInputSource::Mcp).has_value());
  EXPECT_NE(target.finish().find("5000"), std::string::npos);
}

TEST(TerminalInputDelivery, CanonicalLinesAreMeasuredBetweenLineEnds) {
  EXPECT_EQ(longest_canonical_line("", true), 0u);
  EXPECT_EQ(longest_canonical_line("abc\ndefgh\r", true), 5u);
  EXPECT_EQ(longest_canonical_line("abc\rdefgh", false), 9u);
}

TEST(TerminalInputDelivery, InputOfAnAgentReachesItsAnalyzerAndTheBlockedProbe) {
  Target target(line_reader(1), ProcessKind::Agent);
  EXPECT_FALSE(probe_program_blocked(target.registry, 7));
  EXPECT_FALSE(probe_program_blocked(target.registry, 99));
  {
    auto agent = target.handle->lock_ignoring_poison()->agent;
    ASSERT_TRUE(agent);
    auto runtime = agent->runtime()->lock_ignoring_poison();
    runtime->program_attention_kind = 1;
    runtime->blocked = true;
  }
  EXPECT_TRUE(probe_program_blocked(target.registry, 7));
  // An automated operation waits for a blocked program; an override writes over it.
  auto guard = begin_input_operation(target.writer(), false, nullptr, PtyClock::now());
  ASSERT_TRUE(guard.has_value());
  auto deferred = target.deliver("x", ProcessInputSource::Mcp, false, &*guard);
  ASSERT_FALSE(deferred.has_value());
  EXPECT_EQ(deferred.error().display(), "Automated input deferred: program_blocked");
  end_input_operation(*guard);
  auto forced = begin_input_operation(target.writer(), true, nullptr, PtyClock::now());
  ASSERT_TRUE(forced.has_value());
  ASSERT_TRUE(target.deliver("yes\r", ProcessInputSource::Mcp, true, &*forced).has_value());
  forced->delivered = false;
  end_input_operation(*forced);
  // Delivered input ends the blocked state in the analyzer of the run.
  {
    auto agent = target.handle->lock_ignoring_poison()->agent;
    EXPECT_FALSE(agent->runtime()->lock_ignoring_poison()->blocked);
  }
  EXPECT_EQ(target.finish(), "ready\ngot[yes]\n");
}

TEST(TerminalInputDelivery, TheInputEndpointNamesTheWritersRun) {
  Target target(line_reader(1));
  auto endpoint = get_process_input_endpoint(target.registry, 7);
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->run_epoch, 1u);
  EXPECT_EQ(endpoint->interaction_tracking, 0u);
  EXPECT_TRUE(endpoint->output);
  EXPECT_EQ(get_process_input_endpoint(target.registry, 8).error().display(),
            "Process not found: 8");
  ASSERT_TRUE(target.deliver("done\r", ProcessInputSource::Mcp, true).has_value());
  target.finish();
}

}  // namespace
}  // namespace plax
