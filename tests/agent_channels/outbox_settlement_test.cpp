#include "todo_db/outbox_settlement.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_channels/agent_channels_fixture.hpp"
#include "todo_db/actor_registry.hpp"
#include "todo_db/timer_firing.hpp"
#include "todo_db/timer_lifecycle.hpp"

namespace plax::agent_channels {
namespace {

class OutboxSettlementTest : public test::AgentChannelsFixture {
 protected:
  void SetUp() override {
    AgentChannelsFixture::SetUp();
    ASSERT_TRUE(upsert_actor(store(), "alpha", "Alpha", nlohmann::ordered_json::object()));
  }

  /// Creates a one-shot timer, makes it due and fires it; the occurrence id.
  int64_t fired_occurrence() {
    auto timer = timer_create(store(), {"alpha", 1, "hello", "{}", 60000, std::nullopt});
    EXPECT_TRUE(timer) << timer.error().display();
    exec(
        fmt::format("UPDATE timers SET due_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 "
                    "seconds') WHERE id = {}",
                    timer->id));
    auto fired = fire_due_timers(store(), 256);
    EXPECT_TRUE(fired && fired->size() == 1);
    return fired && !fired->empty() ? fired->front().delivery_occurrence_id.value_or(-1) : -1;
  }

  std::string row(int64_t id) {
    return text(
        fmt::format("SELECT status || '|' || COALESCE(reason, '-') || '|' || payload || '|' || "
                    "COALESCE(delivery_text, '-') FROM timer_delivery_outbox WHERE id = {}",
                    id));
  }

  int64_t timer_of(int64_t occurrence) {
    return scalar(
        fmt::format("SELECT timer_id FROM timer_delivery_outbox WHERE id = {}", occurrence));
  }

  /// Closes the store as a crash would leave the file, then opens and migrates it again.
  void reopen() {
    const auto path = agent_channels_file(dir_.path());
    store_.reset();
    state_.slots().lock_ignoring_poison()->store.reset();
    auto initialized = init_agent_channels_db(state_, path);
    ASSERT_TRUE(initialized) << initialized.error();
    store_ = *agent_channels_store(state_);
  }
};

TEST_F(OutboxSettlementTest, AnOccurrenceIsClaimedReleasedAndSettledExactlyOnce) {
  const int64_t id = fired_occurrence();
  EXPECT_TRUE(*persist_outbox_delivery_text(store(), id, "first"));
  EXPECT_FALSE(*persist_outbox_delivery_text(store(), id, "second"));
  EXPECT_EQ(release_outbox_claim(store(), id).value(), 0);

  EXPECT_TRUE(*claim_outbox_delivery(store(), id));
  EXPECT_FALSE(*claim_outbox_delivery(store(), id));
  // A claimed row keeps its text and cannot take another.
  EXPECT_FALSE(*persist_outbox_delivery_text(store(), id, "third"));
  EXPECT_FALSE(*reject_pending_outbox_row(store(), id, "queue_full"));
  EXPECT_EQ(release_outbox_claim(store(), id).value(), 1);
  EXPECT_EQ(release_outbox_claim(store(), id).value(), 0);
  EXPECT_EQ(row(id), "pending|-|" +
                         text(fmt::format("SELECT payload FROM timer_delivery_outbox "
                                          "WHERE id = {}",
                                          id)) +
                         "|first");

  EXPECT_TRUE(*claim_outbox_delivery(store(), id));
  EXPECT_TRUE(*settle_outbox_row(store(), id, OutboxSettledStatus::Delivered, ""));
  EXPECT_EQ(row(id), "delivered||{}|-");
  EXPECT_FALSE(*settle_outbox_row(store(), id, OutboxSettledStatus::Uncertain, "late"));
  EXPECT_FALSE(*claim_outbox_delivery(store(), id));
  EXPECT_EQ(release_outbox_claim(store(), id).value(), 0);
  auto status = outbox_status(store(), id);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->status, "delivered");
  EXPECT_EQ((*status)->reason, "");
  EXPECT_EQ(outbox_status(store(), 999).value(), std::nullopt);
}

TEST_F(OutboxSettlementTest, ClaimsFollowTheTimerAndRejectionsOnlyTakePendingRows) {
  const int64_t paused = fired_occurrence();
  // A one-shot timer is fired; pausing is simulated on the row itself.
  exec(
      fmt::format("UPDATE timers SET paused_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE "
                  "id = {}",
                  timer_of(paused)));
  EXPECT_FALSE(*claim_outbox_delivery(store(), paused));
  exec(fmt::format("UPDATE timers SET paused_at = NULL WHERE id = {}", timer_of(paused)));
  EXPECT_TRUE(*claim_outbox_delivery(store(), paused));

  const int64_t rejected = fired_occurrence();
  EXPECT_TRUE(*persist_outbox_delivery_text(store(), rejected, "text"));
  EXPECT_TRUE(*reject_pending_outbox_row(store(), rejected, "non_agent_target"));
  EXPECT_EQ(row(rejected), "undelivered|non_agent_target|{}|-");
  EXPECT_FALSE(*reject_pending_outbox_row(store(), rejected, "closed_target"));

  // A cancellation between claim and finish wins; the finish changes nothing.
  ASSERT_TRUE(*timer_cancel(store(), 1, "alpha", timer_of(paused)));
  EXPECT_FALSE(*settle_outbox_row(store(), paused, OutboxSettledStatus::Delivered, ""));
  EXPECT_EQ(row(paused), "uncertain|cancelled_after_attempt|{}|-");

  const int64_t cancelled = fired_occurrence();
  ASSERT_TRUE(*timer_cancel(store(), 1, "alpha", timer_of(cancelled)));
  EXPECT_FALSE(*claim_outbox_delivery(store(), cancelled));
}

TEST_F(OutboxSettlementTest, ACrashBetweenStepsNeverReplaysAnAttemptedRow) {
  const int64_t attempted = fired_occurrence();
  const int64_t pending = fired_occurrence();
  const int64_t released = fired_occurrence();
  ASSERT_TRUE(*persist_outbox_delivery_text(store(), pending, "again"));
  ASSERT_TRUE(*claim_outbox_delivery(store(), attempted));
  ASSERT_TRUE(*claim_outbox_delivery(store(), released));
  ASSERT_EQ(release_outbox_claim(store(), released).value(), 1);
  reopen();

  // The pending rows are safe to deliver again, with the text stored before the crash.
  EXPECT_EQ(row(pending).substr(row(pending).rfind('|')), "|again");
  EXPECT_TRUE(*claim_outbox_delivery(store(), released));
  EXPECT_EQ(release_outbox_claim(store(), released).value(), 1);
  // The attempted row may have been written: nothing claims it again.
  EXPECT_FALSE(*claim_outbox_delivery(store(), attempted));

  EXPECT_EQ(settle_outbox_attempts_left_by_restart(store()).value(), 1);
  EXPECT_EQ(row(attempted), "uncertain|interrupted_by_restart|{}|-");
  EXPECT_EQ(settle_outbox_attempts_left_by_restart(store()).value(), 0);
  EXPECT_TRUE(*claim_outbox_delivery(store(), pending));
  EXPECT_TRUE(*claim_outbox_delivery(store(), released));
}

TEST_F(OutboxSettlementTest, StartUpFreesTheCapacityThatInterruptedAttemptsHeld) {
  // 256 settled rows, then 256 attempted ones, as an earlier run left them.
  const int64_t owner = fired_occurrence();
  exec(
      fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 256) "
                  "INSERT INTO timer_delivery_outbox (timer_id, payload, status, reason) "
                  "SELECT {0}, '{{}}', 'delivered', '' FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 255) "
                  "INSERT INTO timer_delivery_outbox (timer_id, payload, delivery_text, status) "
                  "SELECT {0}, '{{\"body\":\"x\"}}', 'x', 'attempted' FROM n;",
                  timer_of(owner)));
  ASSERT_TRUE(*claim_outbox_delivery(store(), owner));
  reopen();

  auto waiting = timer_create(store(), {"alpha", 1, "later", "{}", 60000, std::nullopt});
  ASSERT_TRUE(waiting);
  exec(
      fmt::format("UPDATE timers SET due_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 "
                  "seconds') WHERE id = {}",
                  waiting->id));
  EXPECT_TRUE(fire_due_timers(store(), 256)->empty());

  settle_outbox_attempts_at_startup(state_);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM timer_delivery_outbox WHERE status IN ('pending', "
                   "'attempted')"),
            0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM timer_delivery_outbox WHERE status = 'uncertain' AND "
                   "reason = 'interrupted_by_restart' AND payload = '{}' AND delivery_text IS "
                   "NULL"),
            255);
  // The settlement pruned the history to the newest 256 settled rows: the oldest attempt,
  // settled with the others, went with the delivered rows before it.
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM timer_delivery_outbox WHERE id = {}", owner)),
            0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM timer_delivery_outbox"), kSettledOutboxHistory);
  EXPECT_EQ(fire_due_timers(store(), 256)->size(), 1u);
}

TEST_F(OutboxSettlementTest, TheListingShowsOpenRowsFirstAndNewestFirst) {
  const int64_t settled = fired_occurrence();
  const int64_t open_old = fired_occurrence();
  const int64_t open_new = fired_occurrence();
  ASSERT_TRUE(*reject_pending_outbox_row(store(), settled, "closed_target"));
  ASSERT_TRUE(*claim_outbox_delivery(store(), open_old));

  auto listed = list_durable_deliveries(store(), 1, "alpha");
  ASSERT_TRUE(listed) << listed.error().display();
  std::vector<std::string> rows;
  for (const auto& entry : *listed) rows.push_back(entry.dump());
  EXPECT_EQ(
      rows,
      (std::vector<std::string>{
          fmt::format(
              R"({{"delivery_occurrence_id":{},"timer_id":{},"status":"pending","reason":null}})",
              open_new, timer_of(open_new)),
          fmt::format(
              R"({{"delivery_occurrence_id":{},"timer_id":{},"status":"attempted","reason":null}})",
              open_old, timer_of(open_old)),
          fmt::format(
              R"({{"delivery_occurrence_id":{},"timer_id":{},"status":"undelivered","reason":"closed_target"}})",
              settled, timer_of(settled)),
      }));
  EXPECT_TRUE(list_durable_deliveries(store(), 2, "alpha")->empty());
  EXPECT_TRUE(list_durable_deliveries(store(), 1, "beta")->empty());
}

}  // namespace
}  // namespace plax::agent_channels
