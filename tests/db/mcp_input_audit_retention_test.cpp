#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "db/mcp_input_audit.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

constexpr int64_t kNow = 20'000'000'000;

// Rows are inserted with chosen creation times, then pruned at a chosen "now".
class AuditRetention : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one');"
        "INSERT INTO processes (id, project_id, name, command, kind) VALUES "
        "(10, 1, 'target', 'c', 'agent'), (11, 1, 'other', 'd', 'agent');");
  }

  int64_t add(int64_t target, std::string_view status, int64_t created_at) {
    db.exec(fmt::format(
        "INSERT INTO mcp_input_audit (target_process_id, project_id, surface, actor_id, "
        "input_kind, submit, payload_prefix, payload_length, status, created_at_epoch_ms) "
        "VALUES ({}, 1, 'mcp', 'a', 'raw', 0, X'', 1, '{}', {})",
        target, status, created_at));
    return db.scalar("SELECT MAX(id) FROM mcp_input_audit");
  }

  void prune(int64_t target) {
    auto pruned = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
      return prune_mcp_input_audit(connection, target, kNow);
    });
    ASSERT_TRUE(pruned) << pruned.error().display();
  }

  bool kept(int64_t id) {
    return db.scalar(fmt::format("SELECT COUNT(*) FROM mcp_input_audit WHERE id = {}", id)) == 1;
  }

  test::TestDatabase db;
};

TEST_F(AuditRetention, AgeLimitAppliesToEveryTargetAtItsExactBoundary) {
  const int64_t week = kMcpInputAuditMaxAgeMs;
  const int64_t old_other = add(11, "delivered", kNow - week - 1);
  const int64_t edge_other = add(11, "delivered", kNow - week);
  const int64_t old_rejected = add(10, "rejected", kNow - week - 1);
  const int64_t old_attempt = add(10, "attempted", kNow - week - 1);
  prune(10);
  EXPECT_FALSE(kept(old_other));
  EXPECT_TRUE(kept(edge_other));
  EXPECT_FALSE(kept(old_rejected));
  EXPECT_FALSE(kept(old_attempt));
}

TEST_F(AuditRetention, CapsKeepTheNewestRowsAndYoungAttemptsOfTheTarget) {
  const int64_t hour = kMcpInputAuditAttemptedGraceMs;
  const int64_t stale_attempt = add(10, "attempted", kNow - hour - 1);
  const int64_t edge_attempt = add(10, "attempted", kNow - hour);
  const int64_t oldest_settled = add(10, "uncertain", kNow - 10);
  const int64_t first_rejected = add(10, "rejected", kNow - 10);
  for (int i = 0; i < 32; ++i) add(10, "rejected", kNow - 5);
  for (int i = 0; i < 128; ++i) add(10, "delivered", kNow - 5);
  // Another target's rows count only against that target.
  const int64_t other = add(11, "delivered", kNow - 20);
  prune(10);

  EXPECT_FALSE(kept(stale_attempt));
  EXPECT_TRUE(kept(edge_attempt));
  EXPECT_FALSE(kept(oldest_settled));
  EXPECT_FALSE(kept(first_rejected));
  EXPECT_TRUE(kept(other));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM mcp_input_audit WHERE target_process_id = 10 AND "
                      "status = 'rejected'"),
            32);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM mcp_input_audit WHERE target_process_id = 10 AND "
                      "status = 'delivered'"),
            128);
}

}  // namespace
}  // namespace plax
