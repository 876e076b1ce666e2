#include "db/mcp_input_policy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/mcp_input_audit.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

// Project 1 holds the parent 7, the target 10 (child of 7) and a sibling 8; project 2
// holds an outsider 20.
class McpInput : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one'), (2, 'two', '/p/two');"
        "INSERT INTO processes (id, project_id, name, command, kind, parent_process_id) VALUES "
        "(7, 1, 'parent', 'a', 'agent', NULL), (8, 1, 'sibling', 'b', 'terminal', NULL),"
        "(10, 1, 'target', 'c', 'agent', 7), (20, 2, 'outsider', 'd', 'terminal', NULL);");
  }

  McpInputAuditEntry entry(int64_t target = 10) {
    McpInputAuditEntry e;
    e.target_process_id = target;
    e.project_id = 1;
    e.surface = McpInputSurface::Mcp;
    e.actor_id = "mcp-session";
    e.input_kind = McpInputKind::Raw;
    e.payload = "ls\n";
    return e;
  }

  int64_t insert(std::optional<McpInputSettledStatus> status, int64_t target = 10) {
    auto id = insert_mcp_input_audit(db.handle(), entry(target), status, std::nullopt);
    EXPECT_TRUE(id && *id) << (id ? "no row" : id.error().display());
    return id && *id ? **id : -1;
  }

  test::TestDatabase db;
};

TEST_F(McpInput, PolicyDecisionsPerPolicyValue) {
  struct Case {
    McpInputPolicy policy;
    std::optional<int64_t> actor;
    bool allowed;
  };
  using P = McpInputPolicy;
  const std::vector<Case> cases = {
      {P::AllowAll, std::nullopt, true},
      {P::AllowAll, 20, true},
      {P::AllowAll, 999, true},
      {P::SameProjectOrParent, 8, true},
      {P::SameProjectOrParent, 7, true},
      {P::SameProjectOrParent, 10, true},
      {P::SameProjectOrParent, 20, false},
      {P::SameProjectOrParent, 999, false},
      {P::SameProjectOrParent, std::nullopt, false},
      {P::SelfOrParent, 7, true},
      {P::SelfOrParent, 10, true},
      {P::SelfOrParent, 8, false},
      {P::SelfOrParent, std::nullopt, false},
      {P::DenyMcp, 10, false},
      {P::DenyMcp, 7, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(upsert_process_mcp_input_policy(db.handle(), 10, c.policy).value());
    auto decision = evaluate_mcp_input_policy(db.handle(), 10, c.actor);
    ASSERT_TRUE(decision) << decision.error().display();
    EXPECT_EQ(*decision, c.allowed ? McpInputVerdict::Allowed : McpInputVerdict::Denied)
        << mcp_input_policy_text(c.policy) << " actor " << c.actor.value_or(-1);
  }
  EXPECT_EQ(query_process_mcp_input_policy(db.handle(), 10).value(), McpInputPolicy::DenyMcp);
}

TEST_F(McpInput, DefaultsMissingProcessesAndUnknownPolicies) {
  EXPECT_EQ(evaluate_mcp_input_policy(db.handle(), 8, std::nullopt).value(),
            McpInputVerdict::Allowed);
  EXPECT_EQ(query_process_mcp_input_policy(db.handle(), 8).value(), McpInputPolicy::AllowAll);
  EXPECT_EQ(evaluate_mcp_input_policy(db.handle(), 555, 7).value(), McpInputVerdict::TargetMissing);
  EXPECT_FALSE(upsert_process_mcp_input_policy(db.handle(), 555, McpInputPolicy::DenyMcp).value());
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM process_mcp_input_policies"), 0);

  // Writing the same policy again still counts as a change.
  EXPECT_TRUE(upsert_process_mcp_input_policy(db.handle(), 8, McpInputPolicy::DenyMcp).value());
  EXPECT_TRUE(upsert_process_mcp_input_policy(db.handle(), 8, McpInputPolicy::DenyMcp).value());
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM process_mcp_input_policies"), 1);

  // A stored text outside the four values (written past the check) fails the read.
  db.exec(
      "PRAGMA ignore_check_constraints = 1;"
      "UPDATE process_mcp_input_policies SET policy = 'everyone' WHERE process_id = 8;"
      "PRAGMA ignore_check_constraints = 0;");
  auto unknown = evaluate_mcp_input_policy(db.handle(), 8, 7);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(),
            "Validation error: Unknown MCP input policy for process 8: everyone");
}

TEST_F(McpInput, AuditKeepsOnlyAPrefixOfAgentMessagesAndSettlesOnce) {
  const std::string payload(10000, 'm');
  McpInputAuditEntry message = entry();
  message.input_kind = McpInputKind::Message;
  message.payload = payload;
  message.keep_payload_prefix = true;
  message.delivery_id = 99;
  message.actor_process_id = 7;
  auto kept = insert_mcp_input_audit(db.handle(), message, std::nullopt, std::nullopt);
  ASSERT_TRUE(kept && *kept) << (kept ? "no row" : kept.error().display());
  EXPECT_EQ(db.scalar(fmt::format(
                "SELECT length(payload_prefix) FROM mcp_input_audit WHERE id = {}", **kept)),
            4096);
  EXPECT_EQ(
      db.scalar(fmt::format("SELECT payload_length FROM mcp_input_audit WHERE id = {}", **kept)),
      10000);
  EXPECT_EQ(db.text(fmt::format("SELECT status FROM mcp_input_audit WHERE id = {}", **kept)),
            "attempted");
  EXPECT_EQ(db.scalar(fmt::format(
                "SELECT settled_at_epoch_ms IS NULL FROM mcp_input_audit WHERE id = {}", **kept)),
            1);

  message.keep_payload_prefix = false;
  message.input_kind = McpInputKind::Interaction;
  auto hidden = insert_mcp_input_audit(db.handle(), message, std::nullopt, std::nullopt);
  ASSERT_TRUE(hidden && *hidden);
  EXPECT_EQ(db.scalar(fmt::format(
                "SELECT length(payload_prefix) FROM mcp_input_audit WHERE id = {}", **hidden)),
            0);
  EXPECT_EQ(
      db.scalar(fmt::format("SELECT payload_length FROM mcp_input_audit WHERE id = {}", **hidden)),
      10000);

  EXPECT_TRUE(update_mcp_input_audit(db.handle(), **kept, McpInputSettledStatus::Delivered, 10000,
                                     std::nullopt)
                  .value());
  EXPECT_FALSE(
      update_mcp_input_audit(db.handle(), **kept, McpInputSettledStatus::Uncertain, 1, "late")
          .value());
  EXPECT_EQ(db.text(fmt::format("SELECT status FROM mcp_input_audit WHERE id = {}", **kept)),
            "delivered");
  EXPECT_FALSE(
      update_mcp_input_audit(db.handle(), 12345, McpInputSettledStatus::Delivered, 0, std::nullopt)
          .value());

  auto rejected = insert_mcp_input_audit(db.handle(), entry(), McpInputSettledStatus::Rejected,
                                         "mcp_input_policy");
  ASSERT_TRUE(rejected && *rejected);
  EXPECT_EQ(
      db.scalar(fmt::format(
          "SELECT settled_at_epoch_ms = created_at_epoch_ms FROM mcp_input_audit WHERE id = {}",
          **rejected)),
      1);
  EXPECT_EQ(db.text(fmt::format("SELECT reason FROM mcp_input_audit WHERE id = {}", **rejected)),
            "mcp_input_policy");

  EXPECT_EQ(insert_mcp_input_audit(db.handle(), entry(555), std::nullopt, std::nullopt).value(),
            std::nullopt);

  McpInputAuditEntry huge = entry();
  huge.delivery_id = uint64_t{1} << 63;
  auto range = insert_mcp_input_audit(db.handle(), huge, std::nullopt, std::nullopt);
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().display(), "Validation error: Delivery ID exceeds SQLite range");
  auto bytes = update_mcp_input_audit(db.handle(), **hidden, McpInputSettledStatus::Delivered,
                                      uint64_t{1} << 63, std::nullopt);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().display(), "Validation error: Delivered byte count exceeds SQLite range");
}

TEST_F(McpInput, RetentionCapsRejectedAndSettledRowsPerTarget) {
  for (int i = 0; i < 40; ++i) insert(McpInputSettledStatus::Rejected);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM mcp_input_audit WHERE status = 'rejected'"), 32);

  const int64_t young_attempt = insert(std::nullopt);
  for (int i = 0; i < 200; ++i) insert(McpInputSettledStatus::Delivered);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM mcp_input_audit WHERE status = 'delivered'"), 128);
  // The attempt of the last hour stays although it is outside the newest 128.
  EXPECT_EQ(
      db.scalar(fmt::format("SELECT COUNT(*) FROM mcp_input_audit WHERE id = {}", young_attempt)),
      1);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM mcp_input_audit WHERE status = 'rejected'"), 32);

  // Once older than an hour, the next write to the target removes it.
  db.exec(
      fmt::format("UPDATE mcp_input_audit SET created_at_epoch_ms = created_at_epoch_ms - 3600001 "
                  "WHERE id = {}",
                  young_attempt));
  insert(McpInputSettledStatus::Delivered);
  EXPECT_EQ(
      db.scalar(fmt::format("SELECT COUNT(*) FROM mcp_input_audit WHERE id = {}", young_attempt)),
      0);

  // Other targets' rows are only removed by age.
  const int64_t other = insert(McpInputSettledStatus::Delivered, 20);
  insert(McpInputSettledStatus::Delivered);
  EXPECT_EQ(db.scalar(fmt::format("SELECT COUNT(*) FROM mcp_input_audit WHERE id = {}", other)), 1);
  db.exec(
      fmt::format("UPDATE mcp_input_audit SET created_at_epoch_ms = created_at_epoch_ms - "
                  "604800001 WHERE id = {}",
                  other));
  insert(McpInputSettledStatus::Rejected);
  EXPECT_EQ(db.scalar(fmt::format("SELECT COUNT(*) FROM mcp_input_audit WHERE id = {}", other)), 0);
}

TEST_F(McpInput, AuditRowsGoWithTheirProcess) {
  insert(std::nullopt);
  ASSERT_TRUE(upsert_process_mcp_input_policy(db.handle(), 10, McpInputPolicy::DenyMcp).value());
  db.exec("DELETE FROM processes WHERE id = 10");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM mcp_input_audit"), 0);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM process_mcp_input_policies"), 0);
}

}  // namespace
}  // namespace plax
