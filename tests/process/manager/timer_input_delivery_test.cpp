#include "process/manager/timer_input_delivery.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "process/instance/run/run_fixture.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

std::string line_reader(int lines) {
  return "stty -echo; echo ready; i=0; while [ $i -lt " + std::to_string(lines) +
         " ]; do IFS= read -r line; printf 'got[%s]\\n' \"$line\"; i=$((i+1)); done";
}

struct Target {
  ProcessRegistry registry;
  ProcessInstanceHandle handle;
  TimerDeliveryContext context;

  explicit Target(std::string command) {
    handle = test::start_instance(test::shell_config(std::move(command)));
    registry.insert(handle);
    context.registry = &registry;
    test::pump_output_until(handle, "ready");
  }
  std::string finish() {
    test::pump_output_to_end(handle);
    return test::screen_text(handle);
  }
};

uint64_t now_millis() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

TEST(TimerInputDelivery, APersonWhoTypedMeanwhileHoldsTheTimerBack) {
  Target target(line_reader(1));
  const auto deadline = PtyClock::now() + 10s;
  auto intervened = deliver_timer_input(target.context, 7, 1, "x", 3, deadline);
  ASSERT_FALSE(intervened.has_value());
  EXPECT_EQ(intervened.error().display(), "Automated input deferred: human_input_intervened");

  target.handle->lock_ignoring_poison()->last_human_input_millis = now_millis();
  auto composing = deliver_timer_input(target.context, 7, 1, "x", 0, deadline);
  ASSERT_FALSE(composing.has_value());
  EXPECT_EQ(composing.error().display(), "Automated input deferred: user_composing");

  target.handle->lock_ignoring_poison()->last_human_input_millis = now_millis() - 2000;
  auto stale = deliver_timer_input(target.context, 7, 2, "x", 0, deadline);
  ASSERT_FALSE(stale.has_value());
  EXPECT_TRUE(stale.error().is<AppError::TerminalRunEpochMismatch>());

  auto written = deliver_timer_input(target.context, 7, 1, "tick\r", 0, deadline);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  EXPECT_EQ(*written, 5u);
  // A text that carried its own Enter leaves the input certain.
  EXPECT_FALSE(
      target.handle->lock_ignoring_poison()->current_writer()->admission->lock()->uncertain_input);
  EXPECT_EQ(target.finish(), "ready\ngot[tick]\n");
}

TEST(TimerInputDelivery, AMessageFoundQueuedInTheTranscriptIsConfirmedWithoutResubmit) {
  test::TempDir dir;
  const std::string path = (dir.path() / "session.jsonl").string();
  {
    std::ofstream file(path);
    file
        << R"({"type":"attachment","attachment":{"type":"queued_command","prompt":"hello   there"}})"
        << "\n";
  }
  Target target(line_reader(1));
  TimerMessage message;
  message.process_id = 7;
  message.run_epoch = 1;
  message.text = "hello there";
  message.deadline = PtyClock::now() + 10s;
  message.confirm = true;
  message.transcript = TranscriptWatch{path, 0, false, "hello there"};
  testing::internal::CaptureStderr();
  auto delivered = deliver_timer_message(target.context, std::move(message));
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(delivered.has_value()) << delivered.error().display();
  EXPECT_EQ(*delivered, 12u);
  EXPECT_NE(diagnostics.find(R"({"stage":"agent_submit.confirmation","processId":7,"runEpoch":1,)"
                             R"("outcome":"confirmed","resubmits":0})"),
            std::string::npos)
      << diagnostics;
  EXPECT_EQ(target.finish(), "ready\ngot[hello there]\n");
}

TEST(TimerInputDelivery, TranscriptLinesYieldTheirUserTexts) {
  struct Case {
    std::string_view line;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {R"({"type":"attachment","attachment":{"type":"queued_command","prompt":"p"}})", {"p"}},
      {R"({"type":"attachment","attachment":{"type":"file","prompt":"p"}})", {}},
      {R"({"type":"user","message":{"role":"user","content":"c"}})", {"c"}},
      {R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"a"},)"
       R"({"type":"image","text":"x"},{"type":"text","text":"b"}]}})",
       {"a", "b"}},
      {R"({"type":"user","message":{"role":"assistant","content":"c"}})", {}},
      {R"({"type":"queue-operation","operation":"enqueue","content":"q"})", {"q"}},
      {R"({"type":"queue-operation","operation":"dequeue","content":"q"})", {}},
      {"not json", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(transcript_user_texts(c.line, nullptr), c.texts) << c.line;
  TranscriptLineParser parser = [](std::string_view) { return std::vector<std::string>{"own"}; };
  EXPECT_EQ(transcript_user_texts("anything", &parser), std::vector<std::string>{"own"});

  EXPECT_EQ(normalize_white_space("  a\t\tb\n c\u00a0d\u3000 "), "a b c d");
  EXPECT_EQ(normalize_white_space(""), "");
}

TEST(TimerInputDelivery, OnlyPassingFailuresOfALiveRunAreRetried) {
  Target target(line_reader(1));
  PendingSubmit pending;
  pending.process_id = 7;
  pending.run_epoch = 1;
  pending.guard.token = PtyCancellationToken::make(false);
  const PtyInstant open = PtyClock::now() + 10s;
  const AppError full = AppError::TerminalInputQueueFull{"7", 1, 1};
  EXPECT_TRUE(check_timer_delivery_deadline(target.context, pending, full, open));
  EXPECT_TRUE(check_timer_delivery_deadline(
      target.context, pending, AppError::Other{"Timer delivery deadline expired"}, open));
  EXPECT_TRUE(check_timer_delivery_deadline(target.context, pending,
                                            AppError::AgentInputDeferred{"program_blocked"}, open));
  EXPECT_FALSE(check_timer_delivery_deadline(target.context, pending,
                                             AppError::AgentInputDeferred{"interaction"}, open));
  EXPECT_FALSE(check_timer_delivery_deadline(target.context, pending, full, PtyClock::now()));
  pending.run_epoch = 2;
  EXPECT_FALSE(check_timer_delivery_deadline(target.context, pending, full, open));
  pending.run_epoch = 1;
  auto stopping = std::make_shared<std::atomic<bool>>(true);
  target.context.shutting_down = stopping;
  EXPECT_FALSE(check_timer_delivery_deadline(target.context, pending, full, open));
  target.context.shutting_down.reset();
  pending.guard.token->cancel();
  EXPECT_FALSE(check_timer_delivery_deadline(target.context, pending, full, open));
  ASSERT_TRUE(deliver_timer_input(target.context, 7, 1, "end\r", 0, open).has_value());
  target.finish();
}

}  // namespace
}  // namespace plax
