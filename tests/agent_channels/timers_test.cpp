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

class TimersTest : public test::AgentChannelsFixture {
 protected:
  void SetUp() override {
    AgentChannelsFixture::SetUp();
    ASSERT_TRUE(upsert_actor(store(), "alpha", "Alpha", nlohmann::ordered_json::object()));
    ASSERT_TRUE(upsert_actor(store(), "beta", "Beta", nlohmann::ordered_json::object()));
  }
  int64_t create(int64_t delay_ms, std::optional<int64_t> repeat = std::nullopt,
                 std::string metadata = "{}", int64_t project = 1) {
    auto timer = timer_create(store(), {"alpha", project, "hello", metadata, delay_ms, repeat});
    EXPECT_TRUE(timer) << timer.error().display();
    return timer ? timer->id : -1;
  }
  /// Moves a timer's due time to `seconds` seconds ago.
  void make_overdue(int64_t id, int seconds) {
    exec("UPDATE timers SET due_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-" +
         std::to_string(seconds) + " seconds') WHERE id = " + std::to_string(id));
  }
  std::string due_of(int64_t id) {
    return text("SELECT due_at FROM timers WHERE id = " + std::to_string(id));
  }
  int64_t ms_between(const std::string& from, const std::string& to) {
    return scalar("SELECT CAST(ROUND((julianday('" + to + "') - julianday('" + from +
                  "')) * 86400000) AS INTEGER)");
  }
  std::vector<FiredTimer> fire_due(uint64_t limit = 256) {
    auto fired = fire_due_timers(store(), limit);
    EXPECT_TRUE(fired) << fired.error().display();
    return fired ? *fired : std::vector<FiredTimer>{};
  }
};

TEST_F(TimersTest, OwnerOperationsFollowTheLifecycle) {
  const int64_t id = create(60000);
  EXPECT_EQ(timer_pause(store(), 1, "beta", id).error().display(),
            fmt::format("timer_id '{}' is owned by actor_id 'alpha', not 'beta'", id));
  EXPECT_FALSE(*timer_resume(store(), 1, "alpha", id));
  EXPECT_FALSE(*timer_pause(store(), 2, "alpha", id));
  EXPECT_EQ(timer_pause(store(), 0, "alpha", id).error().display(),
            "project_id must be greater than 0");
  EXPECT_EQ(timer_pause(store(), 1, "alpha", 0).error().display(),
            "timer_id must be greater than 0");
  EXPECT_EQ(timer_pause(store(), 1, "ghost", id).error().display(),
            "actor_id 'ghost' was not found");
  EXPECT_TRUE(*timer_pause(store(), 1, " alpha ", id));
  EXPECT_FALSE(*timer_pause(store(), 1, "alpha", id));
  // The owner check comes before the state test.
  EXPECT_FALSE(timer_pause(store(), 1, "beta", id));
  const int64_t remaining = scalar("SELECT paused_remaining_ms FROM timers");
  EXPECT_GT(remaining, 50000);
  EXPECT_LE(remaining, 60000);
  EXPECT_TRUE(*timer_resume(store(), 1, "alpha", id));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM timers WHERE paused_at IS NULL AND "
                   "paused_remaining_ms IS NULL"),
            1);
  EXPECT_TRUE(*timer_pause(store(), 1, "alpha", id));
  EXPECT_TRUE(*timer_cancel(store(), 1, "alpha", id));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM timers WHERE cancelled_at IS NOT NULL AND paused_at IS "
                   "NULL AND paused_remaining_ms IS NULL"),
            1);
  EXPECT_FALSE(*timer_cancel(store(), 1, "alpha", id));

  // An overdue timer pauses with nothing left and is due at once after resuming.
  const int64_t late = create(60000);
  make_overdue(late, 5);
  EXPECT_TRUE(*timer_pause(store(), 1, "alpha", late));
  EXPECT_EQ(scalar("SELECT paused_remaining_ms FROM timers WHERE id = " + std::to_string(late)), 0);
  EXPECT_TRUE(*timer_resume(store(), 1, "alpha", late));
  EXPECT_EQ(**next_timer_due_in_ms(store()), 0);
}

TEST_F(TimersTest, CreateForADeletedProjectInsertsNothing) {
  exec("INSERT INTO deleted_project_tombstones (project_id) VALUES (1)");
  auto refused = timer_create(store(), {"alpha", 1, "b", "{}", 1000, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Project has been permanently deleted");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM timers"), 0);
}

TEST_F(TimersTest, NextDueAndSoftSnooze) {
  EXPECT_FALSE(*next_timer_due_in_ms(store()));
  const int64_t id = create(60000);
  const auto next = **next_timer_due_in_ms(store());
  EXPECT_GT(next, 50000);
  EXPECT_LE(next, 60000);
  make_overdue(id, 30);
  const std::string before = due_of(id);
  EXPECT_TRUE(*reschedule_timer(store(), id));
  EXPECT_EQ(ms_between(before, due_of(id)), 10000);
  EXPECT_EQ(**next_timer_due_in_ms(store()), 0);
  EXPECT_TRUE(*timer_pause(store(), 1, "alpha", id));
  EXPECT_FALSE(*reschedule_timer(store(), id));
  EXPECT_FALSE(*next_timer_due_in_ms(store()));
}

TEST_F(TimersTest, DueTimersFireOnScheduleIntoTheOutbox) {
  const int64_t later = create(60000);
  const int64_t a = create(1000, std::nullopt, R"({"b":1,"a":2})");
  const int64_t b = create(1000, std::nullopt, "[1]");
  exec("UPDATE timers SET due_at = '2000-01-01T00:00:00.000Z' WHERE id IN (" + std::to_string(a) +
       ", " + std::to_string(b) + ")");
  EXPECT_TRUE(fire_due(0).empty());
  const auto fired = fire_due();
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].timer_id, a);
  EXPECT_EQ(fired[1].timer_id, b);
  EXPECT_EQ(text("SELECT payload FROM timer_delivery_outbox WHERE id = " +
                 std::to_string(*fired[0].delivery_occurrence_id)),
            fmt::format(R"({{"timer_id":{},"project_id":1,"owner_actor_id":"alpha","body":"hello",)"
                        R"("metadata":{{"b":1,"a":2}},"due_at":"2000-01-01T00:00:00.000Z"}})",
                        a));
  EXPECT_EQ(fired[1].metadata, nlohmann::ordered_json::object());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM timers WHERE fired_at IS NOT NULL AND fire_count = 1 "
                   "AND last_fired_at IS NOT NULL"),
            2);
  EXPECT_TRUE(fire_due().empty());
  EXPECT_EQ(scalar("SELECT fire_count FROM timers WHERE id = " + std::to_string(later)), 0);
  // A fired one-shot timer with an open delivery is still pending: cancel settles it.
  exec("UPDATE timer_delivery_outbox SET status = 'attempted' WHERE timer_id = " +
       std::to_string(b));
  EXPECT_TRUE(*timer_cancel(store(), 1, "alpha", a));
  EXPECT_TRUE(*timer_cancel(store(), 1, "alpha", b));
  EXPECT_EQ(text("SELECT group_concat(status || '/' || reason || '/' || payload, ' ') FROM "
                 "(SELECT * FROM timer_delivery_outbox ORDER BY id)"),
            "undelivered/cancelled/{} uncertain/cancelled_after_attempt/{}");
  EXPECT_FALSE(*timer_cancel(store(), 1, "alpha", a));
}

TEST_F(TimersTest, RepeatingTimerCatchesUpOnItsGridAndWaitsForItsOpenOccurrence) {
  const int64_t id = create(60000, 60000);
  make_overdue(id, 150);
  const std::string old_due = due_of(id);
  auto fired = fire_due();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].due_at, old_due);
  // Two and a half periods late: the next due time is the third grid point, fired once.
  EXPECT_EQ(ms_between(old_due, due_of(id)), 180000);
  EXPECT_EQ(scalar("SELECT fire_count FROM timers"), 1);

  // Overdue again while its occurrence is open: neither selected nor counted as next due.
  make_overdue(id, 10);
  EXPECT_TRUE(fire_due().empty());
  EXPECT_FALSE(*next_timer_due_in_ms(store()));
  exec("UPDATE timer_delivery_outbox SET status = 'delivered'");
  EXPECT_EQ(fire_due().size(), 1u);
  EXPECT_EQ(scalar("SELECT fire_count FROM timers"), 2);
}

TEST_F(TimersTest, OutboxCapacityOf256OpenRowsStopsFiring) {
  const int64_t holder = create(3600000);
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 255) "
      "INSERT INTO timer_delivery_outbox (timer_id, payload) SELECT " +
      std::to_string(holder) + ", '{}' FROM n");
  const int64_t first = create(1000);
  const int64_t second = create(1000);
  make_overdue(first, 20);
  make_overdue(second, 10);
  const std::string second_due = due_of(second);
  const auto fired = fire_due();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].timer_id, first);
  EXPECT_EQ(due_of(second), second_due);
  EXPECT_EQ(scalar("SELECT fire_count FROM timers WHERE id = " + std::to_string(second)), 0);
  EXPECT_FALSE(*next_timer_due_in_ms(store()));
  EXPECT_FALSE(*fire_timer(store(), second));
  // Settling one row frees a place.
  exec("UPDATE timer_delivery_outbox SET status = 'delivered' WHERE id = 1");
  EXPECT_EQ(fire_due().size(), 1u);
}

TEST_F(TimersTest, FiringByIdSkipsPausedTimersAndOpenOccurrences) {
  EXPECT_EQ(fire_timer(store(), 0).error().display(), "timer_id must be greater than 0");
  EXPECT_FALSE(*fire_timer(store(), 999));
  const int64_t id = create(600000, 60000);
  auto fired = fire_timer(store(), id);
  ASSERT_TRUE(fired && *fired);
  // Without catch-up the next due time is one interval after now.
  EXPECT_NEAR(static_cast<double>(scalar("SELECT CAST(ROUND((julianday(due_at) - "
                                         "julianday('now')) * 86400000) AS INTEGER) FROM timers")),
              60000.0, 2000.0);
  // Its occurrence is still open: the idle path does not fire it again.
  EXPECT_FALSE(*fire_timer(store(), id));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM timer_delivery_outbox"), 1);
  exec("UPDATE timer_delivery_outbox SET status = 'delivered'");
  EXPECT_TRUE(*fire_timer(store(), id));
  EXPECT_TRUE(*timer_pause(store(), 1, "alpha", id));
  exec("UPDATE timer_delivery_outbox SET status = 'delivered'");
  EXPECT_FALSE(*fire_timer(store(), id));
}

TEST_F(TimersTest, UnreadableRowsAreSnoozedWithoutFailingThePass) {
  const int64_t bad = create(1000, std::nullopt, R"({"_plax_idle_trigger":{}})");
  const int64_t good = create(1000, std::nullopt, R"({"x":{"_plax_idle_trigger":1}})");
  make_overdue(bad, 30);
  make_overdue(good, 20);
  exec("UPDATE timers SET fire_count = -1 WHERE id = " + std::to_string(bad));
  const std::string bad_due = due_of(bad);
  const auto fired = fire_due();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].timer_id, good);
  EXPECT_EQ(ms_between(bad_due, due_of(bad)), 10000);

  const int64_t idle = create(60000, std::nullopt, R"({"_plax_idle_trigger":{"mode":"all"}})");
  auto scanned = scan_idle_timers(store(), 0);
  ASSERT_TRUE(scanned) << scanned.error().display();
  ASSERT_EQ(scanned->size(), 1u);
  EXPECT_EQ((*scanned)[0].id, idle);
  // The scan snoozed the unreadable idle timer as well, and the idle firing does again.
  EXPECT_EQ(ms_between(bad_due, due_of(bad)), 20000);
  EXPECT_FALSE(*fire_timer(store(), bad));
  EXPECT_EQ(ms_between(bad_due, due_of(bad)), 30000);

  // The pause pair must be whole.
  exec("UPDATE timers SET paused_at = 'x' WHERE id = " + std::to_string(idle));
  auto broken =
      with_agent_connection(store(), [&](sqlite::Connection& c) { return timer_by_id(c, idle); });
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().display().find(
                "invalid pending timer lifecycle: paused_at and paused_remaining_ms must both be "
                "set or both be NULL (paused_at=true, paused_remaining_ms=false)"),
            std::string::npos);
}

TEST_F(TimersTest, PendingOutboxRowsReadBackWithTheRowIdAsOccurrence) {
  const int64_t id = create(1000);
  exec(
      "INSERT INTO timer_delivery_outbox (id, timer_id, payload, delivery_text) VALUES "
      "(40, " +
      std::to_string(id) +
      R"(, '{"timer_id":1,"project_id":2,"owner_actor_id":"a","body":"b","metadata":{},)"
      R"("due_at":"d","delivery_occurrence_id":null,"extra":1}', 'typed'),)"
      "(41, " +
      std::to_string(id) + R"(, '{"timer_id":1}', NULL))");
  auto rows = with_agent_connection(store(), [](sqlite::Connection& c) -> AgentResult<int> {
    auto read = c.query_all(
        "SELECT id, payload, delivery_text FROM timer_delivery_outbox "
        "ORDER BY id",
        pending_outbox_row);
    if (!read) return std::unexpected(map_agent_channels_sql_error(read.error()));
    EXPECT_TRUE((*read)[0]);
    EXPECT_EQ((*read)[0]->first.delivery_occurrence_id, 40);
    EXPECT_EQ((*read)[0]->second, "typed");
    EXPECT_FALSE((*read)[1]);
    return 0;
  });
  EXPECT_TRUE(rows);
}

}  // namespace
}  // namespace plax::agent_channels
