#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "process/instance/agent_state/agent_runtime.hpp"
#include "process/instance/agent_state/agent_state_dispatcher.hpp"
#include "process/instance/agent_state/run_epoch_acceptance.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

/// The front end's side: every event received, in order.
class ReceivedEvents {
 public:
  AgentStateEventEmitter emitter() {
    return [this](std::string_view name,
                  const std::string& payload) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(name) + " " + payload);
      arrived_.notify_all();
      return {};
    };
  }

  /// The first `count` events, once they have arrived.
  std::vector<std::string> first(size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 30s, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> events_;
};

std::string event(bool planning, bool idle, bool blocked) {
  return "agent-state-changed " + agent_state_changed_payload(7, planning, idle, blocked);
}

TEST(RunEpochAcceptance, TheSameRunOrTheNextIsAccepted) {
  struct Case {
    uint64_t requested, current;
    RunEpochAcceptance expected;
  };
  using A = RunEpochAcceptance;
  const std::vector<Case> cases = {
      {0, 0, A::Refused},
      {0, 5, A::Refused},
      {5, 0, A::AcceptedWithReset},
      {5, 5, A::Accepted},
      {6, 5, A::AcceptedWithReset},
      {4, 5, A::Refused},
      {7, 5, A::Refused},
      {1, UINT64_MAX, A::AcceptedWithReset},
      {UINT64_MAX, UINT64_MAX - 1, A::AcceptedWithReset},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accept_run_epoch(c.requested, c.current), c.expected)
        << c.requested << " after " << c.current;
  }
}

TEST(AgentStateChangedPayload, CarriesItsKeysInOrderAndNeverThinking) {
  EXPECT_EQ(agent_state_changed_payload(7, true, false, true),
            R"({"processId":7,"planning":true,"thinking":false,"idle":false,"blocked":true})");
  EXPECT_LE(agent_state_dispatch_thread_name(1234567890123).size(), 15u);
}

class AgentStateDelivery : public testing::Test {
 protected:
  /// Records a state change under the analyzer lock, as the output paths do.
  bool change(bool planning, bool idle, bool blocked) {
    auto locked = runtime.lock();
    AgentRuntime& state = **locked;
    state.planning = planning;
    state.idle = idle;
    state.blocked = blocked;
    return record_agent_state(state, dispatcher, AgentStateValue::of(planning, idle, blocked));
  }

  // Declared before the dispatcher, so that its worker is joined before they go.
  ReceivedEvents received;
  std::vector<std::unique_ptr<ReceivedEvents>> per_case;
  PoisonMutex<AgentRuntime> runtime;
  AgentStateDispatcher dispatcher{7};
  const AgentClock::time_point t0 = AgentClock::time_point{} + 1000s;
};

TEST_F(AgentStateDelivery, ANewerStateReplacesAnUndeliveredOneAndOrderIsKept) {
  ASSERT_EQ(start_agent_run(runtime, dispatcher, 1, t0), RunEpochAcceptance::AcceptedWithReset);
  ASSERT_TRUE(dispatcher.configure(1, received.emitter()));
  ASSERT_TRUE(change(true, false, false));
  ASSERT_TRUE(change(false, true, false));
  dispatcher.dispatch();
  EXPECT_TRUE(dispatcher.has_worker());
  ASSERT_EQ(received.first(1).size(), 1u);
  ASSERT_TRUE(change(false, false, true));
  dispatcher.dispatch();
  EXPECT_EQ(received.first(2),
            (std::vector<std::string>{event(false, true, false), event(false, false, true)}));
  dispatcher.shutdown();
  EXPECT_FALSE(dispatcher.has_worker());
}

TEST_F(AgentStateDelivery, WithoutAnEmitterStatesWaitForOneOfTheSameRun) {
  ASSERT_EQ(start_agent_run(runtime, dispatcher, 1, t0), RunEpochAcceptance::AcceptedWithReset);
  ASSERT_TRUE(change(false, true, false));
  dispatcher.dispatch();
  EXPECT_FALSE(dispatcher.has_worker());
  // The collector's configuration for the same run keeps the pending state and delivers it.
  ASSERT_TRUE(dispatcher.configure(1, received.emitter()));
  EXPECT_EQ(received.first(1), std::vector<std::string>{event(false, true, false)});
}

TEST_F(AgentStateDelivery, AStateOfAFinishedRunIsNeverDelivered) {
  ASSERT_EQ(start_agent_run(runtime, dispatcher, 1, t0), RunEpochAcceptance::AcceptedWithReset);
  ASSERT_TRUE(change(true, false, false));
  // The next run begins before anything was emitted.
  ASSERT_EQ(start_agent_run(runtime, dispatcher, 2, t0 + 1s),
            RunEpochAcceptance::AcceptedWithReset);
  ASSERT_TRUE(dispatcher.configure(2, received.emitter()));
  ASSERT_TRUE(change(false, false, true));
  dispatcher.dispatch();
  EXPECT_EQ(received.first(1), std::vector<std::string>{event(false, false, true)});

  // Stale and zero epochs are refused and change nothing.
  EXPECT_FALSE(dispatcher.configure(0, std::nullopt));
  EXPECT_FALSE(dispatcher.configure(1, std::nullopt));
  EXPECT_EQ(start_agent_run(runtime, dispatcher, 1, t0), RunEpochAcceptance::Refused);
  auto locked = runtime.lock();
  EXPECT_EQ((*locked)->run_epoch, 2u);
  EXPECT_FALSE(dispatcher.record(1, 99, AgentStateValue::of(true, false, false)));
}

TEST_F(AgentStateDelivery, AfterShutdownNothingIsRecordedOrEmitted) {
  ASSERT_EQ(start_agent_run(runtime, dispatcher, 1, t0), RunEpochAcceptance::AcceptedWithReset);
  ASSERT_TRUE(dispatcher.configure(1, received.emitter()));
  dispatcher.shutdown();
  EXPECT_FALSE(change(true, false, false));
  dispatcher.dispatch();
  EXPECT_FALSE(dispatcher.has_worker());
}

TEST(AgentStateSequence, OnlyNewerSequencesOfTheCurrentRunAreTaken) {
  AgentStateDispatcher dispatcher(7);
  ASSERT_TRUE(dispatcher.configure(3, std::nullopt));
  const auto value = AgentStateValue::of(true, false, false);
  EXPECT_FALSE(dispatcher.record(3, 1, AgentStateValue::no_change()));
  EXPECT_TRUE(dispatcher.record(3, 1000, value));
  EXPECT_FALSE(dispatcher.record(3, 1000, value));  // the same again
  EXPECT_FALSE(dispatcher.record(3, 5, value));     // older
  constexpr uint64_t kQuarter = uint64_t{1} << 62;
  for (uint64_t sequence : {kQuarter, 2 * kQuarter, 3 * kQuarter, UINT64_MAX}) {
    EXPECT_TRUE(dispatcher.record(3, sequence, value)) << sequence;
  }
  EXPECT_TRUE(dispatcher.record(3, 1, value));  // wrapped past the largest
  EXPECT_FALSE(dispatcher.record(3, UINT64_MAX, value));
  EXPECT_FALSE(dispatcher.record(4, 2, value));
}

struct Transition {
  const char* name;
  /// The state before: planning, idle, blocked.
  bool planning, idle, blocked;
  bool end_of_output;  // else delivered input
  std::vector<std::string> events;
};

TEST_F(AgentStateDelivery, InputAndTheEndOfOutputClearASetStateWithOneEvent) {
  const std::vector<Transition> cases = {
      {"input while idle", false, true, false, false, {event(false, false, false)}},
      {"input while planning", true, false, false, false, {event(false, false, false)}},
      {"input with no flag set", false, false, false, false, {}},
      {"end of output while blocked", false, false, true, true, {event(false, false, false)}},
      {"end of output with no flag set", false, false, false, true, {}},
  };
  uint64_t epoch = 0;
  for (const Transition& c : cases) {
    ++epoch;
    ReceivedEvents& events = *per_case.emplace_back(std::make_unique<ReceivedEvents>());
    ASSERT_EQ(start_agent_run(runtime, dispatcher, epoch, t0),
              RunEpochAcceptance::AcceptedWithReset);
    ASSERT_TRUE(dispatcher.configure(epoch, events.emitter()));
    {
      auto locked = runtime.lock();
      AgentRuntime& state = **locked;
      state.planning = c.planning;
      state.idle = c.idle;
      state.blocked = c.blocked;
      state.idle_latched = state.idle_armed = state.prompt_present = true;
      state.program_activity = 2;
      state.program_attention_kind = 1;
      state.byte_buffer = std::vector<uint8_t>{'x'};
      const bool recorded = c.end_of_output
                                ? reset_agent_runtime_at_end_of_output(state, dispatcher)
                                : note_delivered_input(state, dispatcher, t0 + 5s);
      EXPECT_EQ(recorded, !c.events.empty()) << c.name;
      EXPECT_FALSE(state.planning || state.idle || state.blocked) << c.name;
      EXPECT_FALSE(state.idle_latched || state.idle_armed) << c.name;
      if (c.end_of_output) {
        EXPECT_FALSE(state.prompt_present) << c.name;
        EXPECT_EQ(state.program_activity, 0) << c.name;
        EXPECT_EQ(state.program_attention_kind, kNoProgramAttention) << c.name;
        EXPECT_EQ(state.idle_suppressed_until, std::nullopt) << c.name;
      } else {
        EXPECT_EQ(state.activity_at, t0 + 5s) << c.name;
        EXPECT_EQ(state.idle_suppressed_until, t0 + 15s) << c.name;
        EXPECT_EQ(state.byte_buffer, std::nullopt) << c.name;
      }
    }
    dispatcher.dispatch();
    events.first(c.events.size());
    // A marker state after the case shows that the case emitted nothing more.
    ASSERT_TRUE(change(true, true, true));
    dispatcher.dispatch();
    auto expected = c.events;
    expected.push_back(event(true, true, true));
    EXPECT_EQ(events.first(expected.size()), expected) << c.name;
  }
}

TEST_F(AgentStateDelivery, DeliveredInputCountsOnlyForTheRunItWasMeantFor) {
  ASSERT_EQ(start_agent_run(runtime, dispatcher, 1, t0), RunEpochAcceptance::AcceptedWithReset);
  ASSERT_TRUE(dispatcher.configure(1, received.emitter()));
  (*runtime.lock())->idle = true;
  using Submission = std::expected<size_t, std::string>;
  // A failed submission and one for an older run leave the state alone.
  auto failed = deliver_input_with_agent_runtime(runtime, dispatcher, 1, [] {
    return Submission(std::unexpected("PTY input run is closed"));
  });
  EXPECT_EQ(failed, Submission(std::unexpected("PTY input run is closed")));
  auto stale =
      deliver_input_with_agent_runtime(runtime, dispatcher, 0, [] { return Submission(3); });
  EXPECT_EQ(stale, Submission(3));
  EXPECT_TRUE((*runtime.lock())->idle);

  auto delivered =
      deliver_input_with_agent_runtime(runtime, dispatcher, 1, [] { return Submission(5); });
  EXPECT_EQ(delivered, Submission(5));
  EXPECT_EQ(received.first(1), std::vector<std::string>{event(false, false, false)});
  auto locked = runtime.lock();
  EXPECT_FALSE((*locked)->idle);
  EXPECT_EQ(*(*locked)->idle_suppressed_until - *(*locked)->activity_at, 10s);
}

TEST_F(AgentStateDelivery, ARunStartResetsTheAnalyzer) {
  {
    auto locked = runtime.lock();
    (*locked)->run_epoch = 4;
    (*locked)->sequence = 9;
    (*locked)->blocked = (*locked)->program_status_seen = true;
    (*locked)->title_presence = 1;
    (*locked)->title_word = 0;
    (*locked)->visible_change_at = t0;
    (*locked)->selection_prompt_until = t0;
  }
  EXPECT_EQ(start_agent_run(runtime, dispatcher, 4, t0), RunEpochAcceptance::Accepted);
  EXPECT_EQ((*runtime.lock())->sequence, 9u);
  EXPECT_EQ(start_agent_run(runtime, dispatcher, 5, t0 + 1s),
            RunEpochAcceptance::AcceptedWithReset);
  auto locked = runtime.lock();
  const AgentRuntime& state = **locked;
  EXPECT_EQ(state.run_epoch, 5u);
  EXPECT_EQ(state.sequence, 0u);
  EXPECT_FALSE(state.blocked || state.program_status_seen);
  EXPECT_EQ(state.title_presence, 0);
  EXPECT_EQ(state.title_word, 2);
  EXPECT_EQ(state.activity_at, t0 + 1s);
  EXPECT_EQ(state.visible_change_at, std::nullopt);
  EXPECT_EQ(state.selection_prompt_until, std::nullopt);
}

}  // namespace
}  // namespace plax
