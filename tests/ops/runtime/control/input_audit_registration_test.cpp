#include "ops/runtime/control/input_audit_registration.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "db/mcp_input_policy.hpp"
#include "ops/runtime/control/input_policy_check.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

// Project 1 holds the parent 7, the target 10 (child of 7) and a sibling 8; project 2 holds
// an outsider 20.
class InputAdmission : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one'), (2, 'two', '/p/two');"
        "INSERT INTO processes (id, project_id, name, command, kind, parent_process_id) VALUES "
        "(7, 1, 'parent', 'a', 'agent', NULL), (8, 1, 'sibling', 'b', 'terminal', NULL),"
        "(10, 1, 'target', 'c', 'agent', 7), (20, 2, 'outsider', 'd', 'terminal', NULL);");
  }

  InputRequestFacts request(int64_t target = 10) {
    InputRequestFacts facts;
    facts.target_process_id = target;
    facts.project_id = 1;
    facts.actor_id = "mcp-session";
    facts.actor_process_id = 7;
    return facts;
  }

  InputWritePlan plan() {
    InputWritePlan write;
    write.run_epoch = 2;
    write.payload = "hello";
    write.input_kind = McpInputKind::Message;
    write.submit = true;
    write.record_prefix = true;
    return write;
  }

  test::TestDatabase db;
  InputDeliveryRegistry registry;
};

TEST_F(InputAdmission, PolicyDecisionsBecomeTheirRefusals) {
  struct Case {
    const char* name;
    const char* stored_policy;
    int64_t target;
    std::optional<int64_t> actor;
    std::optional<std::string> code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no row, stranger", nullptr, 10, std::nullopt, std::nullopt, ""},
      {"same project, stranger", "same_project_or_parent", 10, std::nullopt, "mcp_input_policy",
       "Process 10 does not allow MCP input from this actor"},
      {"same project, sibling", "same_project_or_parent", 10, 8, std::nullopt, ""},
      {"self or parent, sibling", "self_or_parent", 10, 8, "mcp_input_policy",
       "Process 10 does not allow MCP input from this actor"},
      {"self or parent, parent", "self_or_parent", 10, 7, std::nullopt, ""},
      {"vanished actor", "self_or_parent", 10, 77, "mcp_input_policy",
       "Process 10 does not allow MCP input from this actor"},
      {"deny, self", "deny_mcp", 10, 10, "mcp_input_policy",
       "Process 10 does not allow MCP input from this actor"},
      {"missing target", nullptr, 555, 7, "missing_target", "Process 555 no longer exists"},
      {"unknown text", "everyone", 10, 7, "policy_unavailable",
       "Validation error: Unknown MCP input policy for process 10: everyone"},
  };
  for (const auto& c : cases) {
    db.exec("DELETE FROM process_mcp_input_policies");
    if (c.stored_policy != nullptr) {
      db.exec(fmt::format(
          "PRAGMA ignore_check_constraints = 1;"
          "INSERT INTO process_mcp_input_policies (process_id, policy) VALUES ({}, '{}');"
          "PRAGMA ignore_check_constraints = 0;",
          c.target, c.stored_policy));
    }
    const auto refusal =
        build_policy_refusal(check_mcp_input_policy(db.handle(), c.target, c.actor), c.target);
    EXPECT_EQ(refusal.has_value(), c.code.has_value()) << c.name;
    if (!refusal || !c.code) continue;
    EXPECT_EQ(refusal->code, *c.code) << c.name;
    EXPECT_EQ(refusal->message, c.message) << c.name;
    if (*c.code == "missing_target") {
      EXPECT_FALSE(refusal->details) << c.name;
    } else {
      ASSERT_TRUE(refusal->details) << c.name;
      EXPECT_EQ(refusal->details->dump(),
                fmt::format("{{\"accepted\":false,\"reason\":\"{}\"}}", *c.code))
          << c.name;
    }
  }
}

TEST_F(InputAdmission, TheAttemptedRowExistsBeforeTheCallerMayWrite) {
  auto registration = record_input_audit_before_write(db.handle(), registry, request(), plan());
  ASSERT_TRUE(registration) << registration.error().message;
  EXPECT_EQ(registration->delivery_id, 1u);
  EXPECT_EQ(db.text(fmt::format("SELECT status || ' ' || delivery_id || ' ' || surface || ' ' || "
                                "input_kind || ' ' || submit || ' ' || CAST(payload_prefix AS "
                                "TEXT) || ' ' || actor_process_id FROM mcp_input_audit WHERE id "
                                "= {}",
                                registration->audit_id)),
            "attempted 1 mcp message 1 hello 7");
  auto listed = registry.snapshot_process_input_deliveries(10);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].status, DeliveryStatus::Pending);
  EXPECT_EQ(listed[0].run_epoch, 2u);
  EXPECT_TRUE(listed[0].direct_write);

  registration->guard.settle(DeliveryStatus::Delivered, 6, std::nullopt);
  EXPECT_EQ(registry.snapshot_process_input_deliveries(10)[0].status, DeliveryStatus::Delivered);
}

TEST_F(InputAdmission, AFailedAuditSettlesTheRegistryEntryAndSendsNothing) {
  // The target row disappears between the policy check and the insert.
  auto missing = record_input_audit_before_write(db.handle(), registry, request(555), plan());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "missing_target");
  EXPECT_EQ(missing.error().message, "Process 555 no longer exists");
  auto gone = registry.snapshot_process_input_deliveries(555);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].status, DeliveryStatus::Undelivered);
  EXPECT_EQ(gone[0].reason, "missing_target");

  db.exec("DROP TABLE mcp_input_audit");
  auto unavailable = record_input_audit_before_write(db.handle(), registry, request(), plan());
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().code, "audit_unavailable");
  EXPECT_TRUE(
      unavailable.error().message.starts_with("Could not record MCP input audit before "
                                              "writing ("));
  EXPECT_TRUE(unavailable.error().message.ends_with("). Nothing was sent; it is safe to retry."));
  auto listed = registry.snapshot_process_input_deliveries(10);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].status, DeliveryStatus::Undelivered);
  EXPECT_EQ(listed[0].reason, "audit_unavailable");
}

TEST_F(InputAdmission, RegistrationRefusalsLeaveNoRowAndNoEntry) {
  registry.close_process(10);
  auto closed = record_input_audit_before_write(db.handle(), registry, request(), plan());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "Input was not accepted: closed_target");
  EXPECT_EQ(closed.error().details->dump(), R"({"accepted":false,"reason":"closed_target"})");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM mcp_input_audit"), 0);
  EXPECT_TRUE(registry.snapshot_process_input_deliveries(10).empty());
}

TEST_F(InputAdmission, APolicyRefusalIsAuditedAsRejected) {
  InputWritePlan raw = plan();
  raw.input_kind = McpInputKind::Raw;
  raw.record_prefix = false;
  record_rejected_input_audit(db.handle(), request(), raw);
  EXPECT_EQ(db.text("SELECT status || ' ' || reason || ' ' || (delivery_id IS NULL) || ' ' || "
                    "length(payload_prefix) || ' ' || payload_length FROM mcp_input_audit"),
            "rejected mcp_input_policy 1 0 5");
  // A failure to record it is only logged.
  db.exec("DROP TABLE mcp_input_audit");
  record_rejected_input_audit(db.handle(), request(), raw);
}

}  // namespace
}  // namespace plax
