#include <gtest/gtest.h>

#include "process/manager/automated_message_delivery.hpp"
#include "process/pty/input_admission/input_write_rules.hpp"
#include "run_fixture.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

/// A shell that echoes nothing and prints each line it reads in brackets, `lines` times.
std::string line_reader(int lines) {
  return "stty -echo; echo ready; i=0; while [ $i -lt " + std::to_string(lines) +
         " ]; do IFS= read -r line; printf 'got[%s]\\n' \"$line\"; i=$((i+1)); done";
}

/// A shell that prints the raw bytes of its input, `count` bytes, then ends.
std::string raw_reader(int count) {
  return "stty raw -echo; echo ready; head -c " + std::to_string(count) + " | od -An -c";
}

/// One input job straight to the run's writer, with a deadline 10 s away.
PtyWriteResult write_input(PtyWriterHandle& writer, std::string data,
                           std::shared_ptr<PtyCancellationToken> token, bool submits,
                           PtyInterlockMode mode) {
  PtyWriteRequest request;
  request.data = std::move(data);
  request.token = std::move(token);
  request.submits = submits;
  request.deadline = PtyClock::now() + 10s;
  request.interlock_mode = mode;
  return submit_pty_write(writer, std::move(request));
}

struct RunningProcess {
  ProcessRegistry registry;
  ProcessInstanceHandle handle;

  explicit RunningProcess(std::string command) {
    handle = test::start_instance(test::shell_config(std::move(command)));
    registry.insert(handle);
    test::pump_output_until(handle, "ready");
  }
  PtyWriterHandle& writer() { return *handle->lock_ignoring_poison()->current_writer(); }
  AutomatedMessageRequest message(std::string text, bool submit = false) {
    AutomatedMessageRequest request;
    request.process_id = 7;
    request.message = std::move(text);
    request.submit = submit;
    request.expected_run_epoch = 1;
    return request;
  }
  /// A message and its completing Enter.
  std::expected<uint64_t, AppError> send_line(std::string text, bool interaction = false) {
    auto request = message(std::move(text), true);
    request.options.interaction = interaction;
    auto delivered = deliver_automated_message(registry, std::move(request));
    if (!delivered) return std::unexpected(delivered.error());
    return submit_pending_enter(registry, std::get<PendingSubmit>(std::move(*delivered)));
  }
  void set_bracketed_paste() {
    auto output = handle->lock_ignoring_poison()->output;
    output->lock_ignoring_poison()->grid.active().bracketed_paste = true;
  }
};

TEST(AutomatedMessageDelivery, ControlCodesAreStrippedAndTheSubmitCompletesTheLine) {
  RunningProcess process(line_reader(1));
  auto delivered =
      deliver_automated_message(process.registry, process.message("\x1b[31mhello\x1b[0m", true));
  ASSERT_TRUE(delivered.has_value()) << delivered.error().display();
  auto* pending = std::get_if<PendingSubmit>(&*delivered);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->delivered_bytes, 5u);
  EXPECT_FALSE(pending->pause_before_submit);
  auto completed = submit_pending_enter(process.registry, std::move(*pending));
  ASSERT_TRUE(completed.has_value()) << completed.error().display();
  EXPECT_EQ(*completed, 6u);
  test::pump_output_to_end(process.handle);
  EXPECT_EQ(test::screen_text(process.handle), "ready\ngot[hello]\n");
  // The completing write cleared the message's marker and its reservation.
  EXPECT_EQ(*process.writer().writer->interrupted_message_marker().lock_ignoring_poison(), nullptr);
  EXPECT_EQ(process.writer().admission->lock()->automated_in_flight, nullptr);
}

TEST(AutomatedMessageDelivery, RefusalsComeBeforeAnyByteIsWritten) {
  RunningProcess process(line_reader(1));
  auto only_controls = deliver_automated_message(process.registry, process.message("\x1b[2J"));
  ASSERT_FALSE(only_controls.has_value());
  EXPECT_EQ(only_controls.error().get_if<AppError::AgentInputUnsupported>()->reason,
            "message_only_control_codes");

  auto two_lines = deliver_automated_message(process.registry, process.message("one\ntwo"));
  ASSERT_FALSE(two_lines.has_value());
  EXPECT_EQ(two_lines.error().get_if<AppError::AgentInputUnsupported>()->reason,
            "multiline_paste_unavailable");
  EXPECT_EQ(two_lines.error().display().rfind("Automated multiline input refused", 0), 0u);

  auto stale = process.message("x");
  stale.expected_run_epoch = 5;
  stale.deadline = PtyClock::now() + 10s;
  auto mismatch = deliver_automated_message(process.registry, std::move(stale));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().display(), "Terminal 7 run epoch mismatch: expected 5, got 1");

  auto late = process.message("x");
  late.deadline = PtyClock::now() - 1ms;
  auto expired = deliver_automated_message(process.registry, std::move(late));
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().display(), "Timer delivery deadline expired");

  auto unknown = process.message("x");
  unknown.process_id = 99;
  EXPECT_EQ(deliver_automated_message(process.registry, std::move(unknown)).error().display(),
            "Process not found: 99");

  // Nothing reached the program: its one line is still the first one written now.
  auto fine = process.send_line("fine");
  ASSERT_TRUE(fine.has_value()) << fine.error().display();
  test::pump_output_to_end(process.handle);
  EXPECT_EQ(test::screen_text(process.handle), "ready\ngot[fine]\n");
}

TEST(AutomatedMessageDelivery, MultiLineTextIsWrittenAsABracketedPaste) {
  RunningProcess process(raw_reader(15));
  process.set_bracketed_paste();
  auto delivered = deliver_automated_message(process.registry, process.message("a\nb"));
  ASSERT_TRUE(delivered.has_value()) << delivered.error().display();
  EXPECT_EQ(std::get<uint64_t>(*delivered), 15u);
  const std::string raw = test::pump_output_to_end(process.handle);
  EXPECT_NE(raw.find("033   [   2   0   0   ~   a  \\n   b 033   [   2   0   1   ~"),
            std::string::npos)
      << raw;
}

TEST(AutomatedMessageDelivery, HumanInputBeatsAutomationForTwoSeconds) {
  struct Case {
    uint64_t last_human;
    std::optional<uint64_t> now;
    bool composing;
  };
  const Case cases[] = {
      {0, 5000, false},   {1000, 2999, true}, {1000, 3000, false},
      {1000, 1000, true}, {1000, 500, true},  {1000, std::nullopt, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(user_is_composing(c.last_human, c.now), c.composing)
        << c.last_human << " " << c.now.value_or(0);
  }

  RunningProcess process(line_reader(1));
  {
    // A person's write, even an empty one, is counted and stamped.
    TerminalInputRequest human;
    human.process_id = 7;
    human.expected_run_epoch = 1;
    ASSERT_TRUE(deliver_terminal_input(process.registry, std::move(human)).has_value());
    EXPECT_EQ(process.handle->lock_ignoring_poison()->human_input_count, 1u);
  }
  auto deferred = deliver_automated_message(process.registry, process.message("x"));
  ASSERT_FALSE(deferred.has_value());
  EXPECT_EQ(deferred.error().display(), "Automated input deferred: user_composing");

  auto typed = process.send_line("ok", true);
  ASSERT_TRUE(typed.has_value()) << typed.error().display();
  test::pump_output_to_end(process.handle);
  EXPECT_EQ(test::screen_text(process.handle), "ready\ngot[ok]\n");
}

TEST(AutomatedMessageDelivery, ASecondAutomatedInputWaitsForTheFirst) {
  RunningProcess process(line_reader(1));
  auto held = begin_input_operation(process.writer(), false, nullptr, PtyClock::now());
  ASSERT_TRUE(held.has_value());
  auto deferred = deliver_automated_message(process.registry, process.message("x"));
  ASSERT_FALSE(deferred.has_value());
  EXPECT_EQ(deferred.error().display(), "Automated input deferred: input_in_flight");
  end_input_operation(*held);
  auto sent = process.send_line("y");
  ASSERT_TRUE(sent.has_value()) << sent.error().display();
  test::pump_output_to_end(process.handle);
}

TEST(InputWriteInterlock, CutOffMessageBlocksAutomationUntilAClearingHumanWrite) {
  RunningProcess process(line_reader(2));
  PtyWriterHandle& writer = process.writer();
  auto message_token = PtyCancellationToken::make(false);
  message_token->mark_automated_message();
  // A message written without its completing Enter, whose delivery was then cancelled.
  ASSERT_TRUE(write_input(writer, "first", message_token, false, PtyInterlockMode::Subject));
  message_token->cancel();

  auto other = PtyCancellationToken::make(false);
  auto refused = write_input(writer, "x", other, false, PtyInterlockMode::Subject);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error.message, kInterruptedMessagePending);
  EXPECT_EQ(refused.error().kind, PtyWriteFailureKind::Unhealthy);
  EXPECT_EQ(refused.error().accepted_bytes, 0u);
  EXPECT_EQ(writer.writer->state(), PtyWriterState::Open);
  auto paused = deliver_automated_message(process.registry, process.message("z"));
  ASSERT_FALSE(paused.has_value());
  EXPECT_EQ(paused.error().display(),
            "Automated input paused after an incomplete delivery; it resumes once someone "
            "presses Enter in that terminal or the process restarts");

  // The cancelled message's own continuation passes the interlock but is cancelled itself.
  auto continuation = write_input(writer, "\r", message_token, false, PtyInterlockMode::Subject);
  ASSERT_FALSE(continuation.has_value());
  EXPECT_EQ(continuation.error().kind, PtyWriteFailureKind::Cancelled);
  // A human write goes through, but does not clear the interlock.
  ASSERT_TRUE(write_input(writer, "human\r", nullptr, false, PtyInterlockMode::Exempt));
  EXPECT_FALSE(write_input(writer, "x", other, false, PtyInterlockMode::Subject).has_value());

  ASSERT_TRUE(write_input(writer, "", nullptr, false, PtyInterlockMode::ExemptAndClears));
  ASSERT_TRUE(write_input(writer, "last\r", other, false, PtyInterlockMode::Subject));
  test::pump_output_to_end(process.handle);
  EXPECT_EQ(test::screen_text(process.handle), "ready\ngot[firsthuman]\ngot[last]\n");
}

}  // namespace
}  // namespace plax
