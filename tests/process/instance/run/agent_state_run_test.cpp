#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "process/instance/run/output_collection.hpp"
#include "process/manager/pty_write_submission.hpp"
#include "run_fixture.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

constexpr auto kFinishLimit = 30s;

/// The front end: every change of the agent state received, in order (the run's other
/// events are left out).
class ReceivedEvents final : public EventEmitter {
 public:
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::ordered_json& payload) override {
    if (event != "agent-state-changed") return {};
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + payload.dump());
    arrived_.notify_all();
    return {};
  }

  /// Waits until `count` events have arrived, and gives all there are.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, kFinishLimit, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> events_;
};

std::string state_event(bool planning, bool idle, bool blocked) {
  return "agent-state-changed " + agent_state_changed_payload(7, planning, idle, blocked);
}

struct AgentRun {
  ProcessInstanceHandle handle;
  std::shared_ptr<ReceivedEvents> events = std::make_shared<ReceivedEvents>();
  std::shared_ptr<OutputCollection> collection;

  AgentRun(std::string script, ProcessKind kind = ProcessKind::Agent,
           AgentToolType tool = AgentToolType::Claude)
      : handle(test::start_instance(test::shell_config(std::move(script), kind))) {
    handle->lock_ignoring_poison()->agent_tool_type_cell->store(static_cast<uint8_t>(tool));
    RunOutputLinks links;
    links.events.emitter = events;
    collection = test::collect_run_output(handle, links);
  }
  ~AgentRun() {
    auto instance = handle->lock_ignoring_poison();
    if (instance->agent) instance->agent->shutdown_agent_state_dispatcher();
  }
};

TEST(AgentStateRunTest, AnAgentsProgramStatusReachesItsStateAndTheEndOfOutputClearsIt) {
  // The program reports that it waits for permission, then ends.
  AgentRun run("printf 'asking\\n\\033]7501;state=blocked:kind=permission:id=a\\007'; sleep 0.2");
  ASSERT_TRUE(run.collection);
  run.collection->start();
  ASSERT_TRUE(run.collection->wait_until_finished(kFinishLimit));
  const auto events = run.events->wait_for(2);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), state_event(false, false, true));
  EXPECT_EQ(events.back(), state_event(false, false, false));
}

TEST(AgentStateRunTest, WhileBlockedTheAgentTellsInputDeliveryItWaitsForAnAnswer) {
  AgentRun run(
      "printf '\\033]7501;state=blocked:kind=question:id=a\\007'; printf 'asked\\n'; "
      "read answer; printf 'got %s\\n' \"$answer\"");
  ASSERT_TRUE(run.collection);
  std::shared_ptr<AgentLink> agent = run.handle->lock_ignoring_poison()->agent;
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->interaction_state(), kInteractionReady);
  run.collection->start();
  ASSERT_EQ(run.events->wait_for(1).front(), state_event(false, false, true));
  EXPECT_EQ(agent->interaction_state(), kInteractionBlocked);

  // Delivered input ends the blocked state at once, with one change.
  auto writer = run.handle->lock_ignoring_poison()->current_writer();
  ASSERT_TRUE(writer);
  const uint64_t epoch = run.handle->lock_ignoring_poison()->output_run_epoch;
  auto delivered =
      deliver_input_with_agent_runtime(*agent->runtime(), *agent->dispatcher(), epoch, [&] {
        PtyWriteRequest request;
        request.data = "yes\r";
        return submit_pty_write(*writer, std::move(request));
      });
  ASSERT_TRUE(delivered.has_value());
  const auto events = run.events->wait_for(2);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1], state_event(false, false, false));
  ASSERT_TRUE(run.collection->wait_until_finished(kFinishLimit));
  EXPECT_NE(test::screen_text(run.handle).find("got yes"), std::string::npos);
}

TEST(AgentStateRunTest, AGeminiTitleReachesTheAgentStateThroughTheRunsTitleStep) {
  // A title whose first word is ready makes the agent idle at once; the title the agent
  // state went by is the one the run stored.
  AgentRun run(
      "printf '\\033]2;Working here\\007'; sleep 0.2; printf '\\033]2;Ready\\007'; sleep 0.2",
      ProcessKind::Agent, AgentToolType::Gemini);
  ASSERT_TRUE(run.collection);
  run.collection->start();
  ASSERT_TRUE(run.collection->wait_until_finished(kFinishLimit));
  const auto events = run.events->wait_for(2);
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events.front(), state_event(false, true, false));
  EXPECT_EQ(*run.handle->lock_ignoring_poison()->last_title->lock_ignoring_poison(), "Ready");
}

TEST(AgentStateRunTest, ACommandKeepsNoAgentState) {
  auto handle = test::start_instance(test::shell_config(
      "printf '\\033]7501;state=blocked:kind=question:id=a\\007'", ProcessKind::Command));
  EXPECT_FALSE(handle->lock_ignoring_poison()->agent);
}

TEST(AgentStateRunTest, ARestartedRunStartsItsAgentStateAfresh) {
  AgentRun run("printf '\\033]7501;state=blocked:kind=question:id=a\\007'; sleep 0.2");
  run.collection->start();
  ASSERT_TRUE(run.collection->wait_until_finished(kFinishLimit));
  std::shared_ptr<AgentLink> agent = run.handle->lock_ignoring_poison()->agent;
  const uint64_t first_epoch = agent->runtime()->lock_ignoring_poison()->run_epoch;
  {
    auto instance = run.handle->lock_ignoring_poison();
    clear_run_child(*instance);
    begin_instance_run(*instance);
  }
  auto runtime = agent->runtime()->lock_ignoring_poison();
  EXPECT_EQ(runtime->run_epoch, first_epoch + 1);
  EXPECT_EQ(runtime->sequence, 0u);
  EXPECT_FALSE(runtime->blocked);
}

}  // namespace
}  // namespace plax
