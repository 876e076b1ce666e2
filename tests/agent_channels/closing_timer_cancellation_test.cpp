#include "todo_db/closing_timer_cancellation.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_channels/agent_channels_fixture.hpp"
#include "todo_db/actor_registry.hpp"
#include "todo_db/timer_firing.hpp"
#include "todo_db/timer_lifecycle.hpp"
#include "todo_db/timer_metadata.hpp"

namespace plax::agent_channels {
namespace {

/// The runtime around the store, recording what the clean-up asked of it and in which order.
class RecordingRuntime : public ClosingCleanupRuntime {
 public:
  void close_project_gate(int64_t project_id) override {
    calls.push_back(fmt::format("gate {}", project_id));
  }
  void forget_timer_ids(std::span<const int64_t> timer_ids) override {
    calls.push_back(fmt::format("forget {}", fmt::join(timer_ids, ",")));
  }
  uint64_t cancel_queued_deliveries(const ClosingSets& closing) override {
    calls.push_back(fmt::format("queues {} {} {}", fmt::join(closing.project_ids, ","),
                                fmt::join(closing.process_ids, ","),
                                fmt::join(closing.actor_ids, ",")));
    return queued_to_cancel;
  }
  void publish_timer_state_changed() override { calls.push_back("publish"); }

  std::vector<std::string> calls;
  uint64_t queued_to_cancel = 0;
};

class ClosingTimerCancellationTest : public test::AgentChannelsFixture {
 protected:
  void SetUp() override {
    AgentChannelsFixture::SetUp();
    for (const char* actor : {"alpha", "beta"}) {
      ASSERT_TRUE(upsert_actor(store(), actor, "Agent", nlohmann::ordered_json::object()));
    }
  }
  int64_t create(std::string owner, int64_t project, std::string metadata = "{}") {
    auto timer = timer_create(store(), {std::move(owner), project, "hello", metadata, 60000, {}});
    EXPECT_TRUE(timer) << timer.error().display();
    return timer ? timer->id : -1;
  }
  std::string where(int64_t id) { return " WHERE id = " + std::to_string(id); }
  bool cancelled(int64_t id) {
    return scalar("SELECT cancelled_at IS NOT NULL FROM timers" + where(id)) == 1;
  }
  std::expected<ClosingTimerCancellation, std::string> cancel(std::vector<int64_t> projects,
                                                              std::vector<int64_t> processes,
                                                              std::vector<std::string> actors) {
    return cancel_timers_for_closing_processes(runtime, &store(), projects, processes, actors);
  }

  RecordingRuntime runtime;
};

TEST_F(ClosingTimerCancellationTest, EachRuleMatchesAndATimerIsListedOnce) {
  const int64_t by_project = create("alpha", 3);
  const int64_t by_project_and_owner = create("beta", 3);
  const int64_t by_owner = create("beta", 1);
  const int64_t by_target = create("alpha", 1, R"({"_plax_delivery_target_process_id": 40})");
  const int64_t by_idle =
      create("alpha", 1,
             R"({"_plax_idle_trigger": {"mode": "all", "processIds": [8], "processNames": ["a"],
          "maxWaitMs": 1000, "alreadyIdleProcessIds": [41], "alreadyIdleProcessNames": []}})");
  const int64_t by_idle_array =
      create("alpha", 1, R"({"_plax_idle_trigger": ["any", [42], ["b"], 500]})");
  // Unreadable target metadata does not match by its target, but still by its project.
  const int64_t text_target_in_project =
      create("alpha", 3, R"({"_plax_delivery_target_process_id": "40"})");
  const int64_t text_target = create("alpha", 1, R"({"_plax_delivery_target_process_id": "40"})");
  const int64_t upper_mode =
      create("alpha", 1, R"({"_plax_idle_trigger": {"mode": "ALL", "processIds": [40],
                     "processNames": [], "maxWaitMs": 1}})");
  const int64_t other = create("alpha", 2);

  runtime.queued_to_cancel = 2;
  testing::internal::CaptureStderr();
  auto result = cancel({3, 0, -1, 3}, {40, 41, 42, -5}, {"beta"});
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->cancelled_timer_ids,
            (std::vector<int64_t>{by_project, by_project_and_owner, by_owner, by_target, by_idle,
                                  by_idle_array, text_target_in_project}));
  EXPECT_EQ(result->cancelled_in_memory_deliveries, 2u);
  for (int64_t id : {text_target, upper_mode, other}) EXPECT_FALSE(cancelled(id)) << id;
  EXPECT_NE(log.find(fmt::format(
                "[Agent Channels] Ignoring invalid timer delivery target metadata for timer {}:",
                text_target)),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find(fmt::format("[Agent Channels] Ignoring timer {} with invalid idle trigger metadata:",
                           upper_mode)),
      std::string::npos)
      << log;
  // The rule that decided first spares the metadata reads (and their log lines).
  EXPECT_EQ(log.find(fmt::format("for timer {}:", text_target_in_project)), std::string::npos);
  EXPECT_EQ(runtime.calls,
            (std::vector<std::string>{
                "gate 3", fmt::format("forget {}", fmt::join(result->cancelled_timer_ids, ",")),
                "queues 3 40,41,42 beta", "publish"}));
}

TEST_F(ClosingTimerCancellationTest, OpenOutboxRowsAreSettledAsCancelled) {
  const int64_t attempted = create("alpha", 1);
  const int64_t pending = create("alpha", 1);
  const int64_t delivered = create("alpha", 1);
  exec("UPDATE timers SET due_at = '2000-01-01T00:00:00.000Z'");
  auto fired = fire_due_timers(store(), 256);
  ASSERT_TRUE(fired) << fired.error().display();
  ASSERT_EQ(fired->size(), 3u);
  exec(
      "UPDATE timer_delivery_outbox SET status = 'attempted', delivery_text = 'x' WHERE "
      "timer_id = " +
      std::to_string(attempted));
  exec("UPDATE timer_delivery_outbox SET status = 'delivered' WHERE timer_id = " +
       std::to_string(delivered));

  auto result = cancel({}, {}, {"alpha"});
  ASSERT_TRUE(result) << result.error();
  // The fired timer whose delivery is over is not pending any more.
  EXPECT_EQ(result->cancelled_timer_ids, (std::vector<int64_t>{attempted, pending}));
  const auto outbox = [&](int64_t timer) {
    return text(
        "SELECT status || '/' || reason || '/' || payload || '/' || "
        "COALESCE(delivery_text, 'NULL') FROM timer_delivery_outbox WHERE timer_id = " +
        std::to_string(timer));
  };
  EXPECT_EQ(outbox(attempted), "uncertain/cancelled_after_attempt/{}/NULL");
  EXPECT_EQ(outbox(pending), "undelivered/cancelled/{}/NULL");
  EXPECT_FALSE(cancelled(delivered));
}

TEST_F(ClosingTimerCancellationTest, RowsThatFailToDecodeAreStillCancelledOnTheirColumns) {
  const int64_t broken_pause = create("alpha", 1, R"({"_plax_delivery_target_process_id": 7})");
  const int64_t negative_count = create("beta", 1, R"({"_plax_delivery_target_process_id": 7})");
  const int64_t readable = create("alpha", 1, R"({"_plax_delivery_target_process_id": 7})");
  const int64_t broken_elsewhere = create("alpha", 1, R"({"_plax_delivery_target_process_id": 8})");
  exec("UPDATE timers SET paused_at = '2024-01-01T00:00:00.000Z'" + where(broken_pause));
  exec("UPDATE timers SET fire_count = -1" + where(negative_count));
  exec("UPDATE timers SET paused_remaining_ms = -3" + where(broken_elsewhere));

  testing::internal::CaptureStderr();
  auto result = cancel({}, {7}, {});
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->cancelled_timer_ids,
            (std::vector<int64_t>{broken_pause, negative_count, readable}));
  EXPECT_EQ(scalar("SELECT paused_at IS NULL AND paused_remaining_ms IS NULL FROM timers" +
                   where(broken_pause)),
            1);
  EXPECT_FALSE(cancelled(broken_elsewhere));
  EXPECT_NE(log.find(fmt::format("Cancelling timer {} of a closing process whose row cannot be "
                                 "read",
                                 negative_count)),
            std::string::npos)
      << log;

  // The same on the owner rule: matched on the stored owner.
  auto by_owner = cancel({}, {}, {"alpha"});
  ASSERT_TRUE(by_owner) << by_owner.error();
  EXPECT_EQ(by_owner->cancelled_timer_ids, (std::vector<int64_t>{broken_elsewhere}));
}

TEST_F(ClosingTimerCancellationTest, NothingToMatchTouchesNothing) {
  const int64_t kept = create("alpha", 1);

  auto empty = cancel({0, -2}, {-1}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->cancelled_timer_ids.empty());
  EXPECT_TRUE(runtime.calls.empty());

  // Actor ids are compared as given: the spaced one matches nothing.
  auto spaced = cancel({}, {}, {" alpha"});
  ASSERT_TRUE(spaced);
  EXPECT_TRUE(spaced->cancelled_timer_ids.empty());
  EXPECT_FALSE(cancelled(kept));
  // Nothing cancelled: the queues are still told, but nothing is announced.
  EXPECT_EQ(runtime.calls, (std::vector<std::string>{"forget ", "queues    alpha"}));
}

TEST_F(ClosingTimerCancellationTest, WithoutAStoreOnlyTheGatesClose) {
  auto result = cancel_timers_for_closing_processes(runtime, nullptr, std::vector<int64_t>{5, 2},
                                                    std::vector<int64_t>{9}, {});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->cancelled_timer_ids.empty());
  EXPECT_EQ(runtime.calls, (std::vector<std::string>{"gate 2", "gate 5"}));
}

TEST_F(ClosingTimerCancellationTest, AStoreFailureRollsBackAndSkipsTheRuntimeSteps) {
  const int64_t timer = create("alpha", 4);
  exec(
      "CREATE TRIGGER refuse_cancel BEFORE UPDATE OF cancelled_at ON timers BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END");
  auto result = cancel({4}, {}, {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("failed to cancel timers for closing processes: "))
      << result.error();
  EXPECT_FALSE(cancelled(timer));
  EXPECT_EQ(runtime.calls, (std::vector<std::string>{"gate 4"}));
}

TEST(TimerMetadata, DeliveryTargetAndIdleTriggerReadings) {
  using Json = nlohmann::ordered_json;
  EXPECT_EQ(delivery_target_process_id(1, Json::object()), std::nullopt);
  EXPECT_EQ(delivery_target_process_id(1, Json{{"_plax_delivery_target_process_id", -4}}), -4);
  for (const Json& bad : {Json("7"), Json(12.5), Json(9223372036854775808ull), Json(nullptr)}) {
    EXPECT_EQ(delivery_target_process_id(1, Json{{"_plax_delivery_target_process_id", bad}}),
              std::nullopt)
        << bad.dump();
  }

  const auto idle = [](std::string_view value) {
    return parse_idle_trigger_metadata(
        1, Json::parse(fmt::format(R"({{"_plax_idle_trigger": {}}})", value)));
  };
  auto minimal = idle(R"({"mode": "any", "processIds": [1, 2], "processNames": ["a"],
                          "maxWaitMs": 10, "extra": true})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->process_ids, (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(minimal->already_idle_process_ids.empty());
  auto array = idle(R"(["all", [3], [], 5, [4], ["d"]])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->mode, IdleTriggerMode::All);
  EXPECT_EQ(array->already_idle_process_ids, (std::vector<int64_t>{4}));
  for (std::string_view invalid :
       {R"({"mode": "any", "processIds": [], "processNames": []})",
        R"({"mode": "Any", "processIds": [], "processNames": [], "maxWaitMs": 1})",
        R"({"mode": "any", "processIds": ["1"], "processNames": [], "maxWaitMs": 1})",
        R"({"mode": "any", "processIds": [], "processNames": [], "maxWaitMs": -1})",
        R"(["any", [], []])", R"("any")"}) {
    EXPECT_EQ(idle(invalid), std::nullopt) << invalid;
  }
}

}  // namespace
}  // namespace plax::agent_channels
