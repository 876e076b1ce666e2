#include "ops/runtime/control/outbox_dispatch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "database/agent_channels_state.hpp"
#include "ops/runtime/control/closing_cleanup_runtime.hpp"
#include "process/manager/spawn_process_pty.hpp"
#include "support/temp_dir.hpp"
#include "todo_db/actor_registry.hpp"
#include "todo_db/outbox_settlement.hpp"
#include "todo_db/timer_firing.hpp"
#include "todo_db/timer_lifecycle.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;
namespace ac = agent_channels;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A real agent-channels.db and agent process 7 of project 1 running /bin/sh in a pseudo
// terminal; the shell appends every line it reads to the file "got".
class OutboxDispatch : public testing::Test {
 protected:
  void SetUp() override {
    open_store();
    ASSERT_TRUE(ac::upsert_actor(*store, "alpha", "Alpha", nlohmann::ordered_json::object()));
    access.store = [this]() -> std::expected<std::shared_ptr<ac::AgentChannelsStore>, std::string> {
      return store;
    };
    context.outbox = &access;
    context.workers = workers.get();
    context.deliveries = &deliveries;
  }
  void TearDown() override { workers.reset(); }

  void open_store() {
    state = std::make_unique<ac::AgentChannelsState>();
    auto opened = ac::init_agent_channels_db(*state, ac::agent_channels_file(dir.path()));
    ASSERT_TRUE(opened) << opened.error();
    store = *ac::agent_channels_store(*state);
  }
  void start_shell() {
    ProcessLaunchConfig config;
    config.process_id = 7;
    config.project_id = 1;
    config.name = "agent";
    config.kind = ProcessKind::Agent;
    config.command = "cd '" + dir.path().string() +
                     "'; while IFS= read -r line; do printf '%s\\n' \"$line\" >> got; done";
    config.working_dir = "/";
    handle = new_process_instance_handle(std::move(config));
    auto started = spawn_process_pty(*handle->lock_ignoring_poison());
    ASSERT_TRUE(started.has_value()) << started.error();
    registry.insert(handle);
  }
  int64_t fired_occurrence() {
    auto timer = ac::timer_create(*store, {"alpha", 1, "hello", "{}", 60000, std::nullopt});
    EXPECT_TRUE(timer) << timer.error().display();
    exec(fmt::format(
        "UPDATE timers SET due_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 seconds') "
        "WHERE id = {}",
        timer->id));
    auto fired = ac::fire_due_timers(*store, 256);
    EXPECT_TRUE(fired && fired->size() == 1);
    timer_id = timer->id;
    return fired && !fired->empty() ? fired->front().delivery_occurrence_id.value_or(-1) : -1;
  }
  void exec(const std::string& sql) {
    auto ran = ac::with_agent_connection(
        *store, [&](sqlite::Connection& c) { return ac::agent_exec(c, sql); });
    ASSERT_TRUE(ran) << ran.error().display();
  }
  std::string row(int64_t id) {
    auto status = ac::outbox_status(*store, id);
    if (!status || !*status) return "-";
    return (*status)->status + "|" + (*status)->reason;
  }
  TimerDeliveryRequest request(int64_t occurrence, std::string text = "hello",
                               std::optional<int64_t> target = 7) {
    return {occurrence, 1, timer_id, target, std::nullopt, "alpha", std::move(text)};
  }
  /// The ended record of the n-th queued delivery (1-based), once there.
  std::optional<InputDeliverySnapshot> ended(size_t n) {
    std::optional<InputDeliverySnapshot> found;
    eventually([&] {
      auto list = deliveries.recent_queued_deliveries();
      if (list.size() >= n) found = list[n - 1];
      return found.has_value();
    });
    return found;
  }

  plax::test::TempDir dir;
  std::unique_ptr<ac::AgentChannelsState> state;
  std::shared_ptr<ac::AgentChannelsStore> store;
  OutboxAccess access;
  ProcessRegistry registry;
  ProcessInstanceHandle handle;
  InputDeliveryRegistry deliveries;
  std::unique_ptr<InputTargetWorkers> workers = std::make_unique<InputTargetWorkers>(
      TimerDeliveryContext{&registry, nullptr, {}, {}}, deliveries, &access);
  OutboxDispatchContext context;
  int64_t timer_id = 0;
};

TEST_F(OutboxDispatch, AnOccurrenceIsWrittenOnceAndSettledDeliveredEvenWhenDispatchedTwice) {
  start_shell();
  const int64_t occurrence = fired_occurrence();
  persist_delivery_text_or_reject(context, request(occurrence));
  auto first = ended(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, DeliveryStatus::Delivered) << first->reason.value_or("");
  EXPECT_EQ(first->source, DeliverySource::Timer);
  EXPECT_EQ(row(occurrence), "delivered|");
  ASSERT_TRUE(eventually([&] { return read_file(dir.path() / "got") == "hello\n"; }));

  persist_delivery_text_or_reject(context, request(occurrence, "again"));
  auto second = ended(2);
  ASSERT_TRUE(second);
  // Refused at the claim; the outcome reported is what the row holds.
  EXPECT_EQ(second->status, DeliveryStatus::Delivered);
  EXPECT_EQ(row(occurrence), "delivered|");
  EXPECT_EQ(read_file(dir.path() / "got"), "hello\n");
}

TEST_F(OutboxDispatch, ACrashBetweenClaimAndSettleNeverDeliversTheOccurrenceAgain) {
  start_shell();
  const int64_t claimed = fired_occurrence();
  const int64_t stored = fired_occurrence();
  // The crashed run stored both texts, claimed the first and may have written it.
  ASSERT_TRUE(ac::persist_outbox_delivery_text(*store, claimed, "claimed"));
  ASSERT_TRUE(ac::persist_outbox_delivery_text(*store, stored, "stored"));
  ASSERT_EQ(ac::claim_outbox_delivery(*store, claimed), true);

  store.reset();
  open_store();
  ac::settle_outbox_attempts_at_startup(*state);
  EXPECT_EQ(row(claimed), "uncertain|interrupted_by_restart");
  EXPECT_EQ(row(stored), "pending|");

  // Recovery dispatches both again with their stored texts; only the never-claimed one is
  // written.
  persist_delivery_text_or_reject(context, request(claimed, "claimed"));
  persist_delivery_text_or_reject(context, request(stored, "stored"));
  auto first = ended(1);
  auto second = ended(2);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, DeliveryStatus::Uncertain);
  EXPECT_EQ(first->reason, "interrupted_by_restart");
  EXPECT_EQ(second->status, DeliveryStatus::Delivered) << second->reason.value_or("");
  EXPECT_EQ(row(claimed), "uncertain|interrupted_by_restart");
  EXPECT_EQ(row(stored), "delivered|");
  ASSERT_TRUE(eventually([&] { return read_file(dir.path() / "got") == "stored\n"; }));
}

TEST_F(OutboxDispatch, RefusalsSettleForGoodOrLeaveTheRowPendingAndAreListedOnce) {
  struct Case {
    const char* name;
    std::optional<bool> row_exists;
    std::optional<int64_t> target;
    std::string expected_row;
    std::optional<std::string> listed_reason;
  };
  const Case cases[] = {
      {"gone from the database", false, 99, "undelivered|deleted_target", "deleted_target"},
      {"still in the database", true, 99, "pending|", "missing_target"},
      {"owner bound to no process", true, std::nullopt, "pending|", "unbound_actor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.process_row_exists = [&](int64_t) -> std::expected<bool, std::string> {
      return *c.row_exists;
    };
    const int64_t occurrence = fired_occurrence();
    const size_t before = deliveries.recent_queued_deliveries().size();
    persist_delivery_text_or_reject(context, request(occurrence, "x", c.target));
    persist_delivery_text_or_reject(context, request(occurrence, "x", c.target));
    EXPECT_EQ(row(occurrence), c.expected_row);
    auto listed = deliveries.recent_queued_deliveries();
    ASSERT_EQ(listed.size(), before + 1);
    EXPECT_EQ(listed.back().reason, c.listed_reason);
    EXPECT_EQ(listed.back().process_id, c.target);
  }
}

// Waits for a blocker that holds the worker inside a write: a held input turn is refused at
// once by the message writer, so the first delivery never stays running.
TEST_F(OutboxDispatch, DISABLED_ClosingAnActorCancelsItsQueuedDeliveriesAndRefusesNewOnes) {
  start_shell();
  PtyWriterHandle& writer = *handle->lock_ignoring_poison()->current_writer();
  // Another writer holds the turn: the first delivery waits in the worker, the second queues.
  writer.admission->lock()->in_flight_turns = 1;
  const int64_t running = fired_occurrence();
  const int64_t queued = fired_occurrence();
  persist_delivery_text_or_reject(context, request(running, "running"));
  persist_delivery_text_or_reject(context, request(queued, "queued"));
  ASSERT_TRUE(eventually([&] { return row(running) == "attempted|"; }));

  InputWorkerClosingRuntime runtime(*workers, {});
  const std::string actors[] = {"alpha"};
  auto cancelled = ac::cancel_timers_for_closing_processes(runtime, store.get(), {}, {}, actors);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(cancelled->cancelled_timer_ids.size(), 2u);
  EXPECT_EQ(cancelled->cancelled_in_memory_deliveries, 2u);
  EXPECT_EQ(row(running), "uncertain|cancelled_after_attempt");
  EXPECT_EQ(row(queued), "undelivered|cancelled");

  writer.admission->lock()->in_flight_turns = 0;
  auto second = ended(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, DeliveryStatus::Undelivered);
  EXPECT_EQ(second->reason, "cancelled");
  EXPECT_EQ(read_file(dir.path() / "got").find("queued"), std::string::npos);

  QueuedInputDelivery later;
  later.target_process_id = 7;
  later.actor_id = "alpha";
  later.text = "later";
  EXPECT_EQ(workers->enqueue_input_delivery(std::move(later)).error(), "closed_target");
}

}  // namespace
}  // namespace plax
