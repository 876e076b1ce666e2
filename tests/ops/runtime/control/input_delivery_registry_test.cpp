#include "ops/runtime/control/input_delivery_registry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace plax {
namespace {

DirectDeliveryRequest direct(int64_t process_id, std::string actor = "agent-a") {
  DirectDeliveryRequest request;
  request.process_id = process_id;
  request.run_epoch = 3;
  request.actor_id = std::move(actor);
  request.project_id = 1;
  return request;
}

uint64_t register_ok(InputDeliveryRegistry& registry, const DirectDeliveryRequest& request) {
  auto id = registry.register_direct_delivery(request);
  EXPECT_TRUE(id) << (id ? "" : registration_refusal_code(id.error()));
  return id ? *id : 0;
}

std::vector<uint64_t> ids_of(const std::vector<InputDeliverySnapshot>& list) {
  std::vector<uint64_t> ids;
  for (const auto& entry : list) ids.push_back(entry.delivery_id);
  return ids;
}

TEST(InputDeliveryRegistry, PendingDeliveriesAreCappedUntilOneSettles) {
  InputDeliveryRegistry registry;
  std::vector<uint64_t> ids;
  for (size_t i = 0; i < kPendingDeliveryLimit; ++i)
    ids.push_back(register_ok(registry, direct(10 + static_cast<int64_t>(i % 3))));
  auto refused = registry.register_direct_delivery(direct(99));
  ASSERT_FALSE(refused);
  EXPECT_EQ(registration_refusal_code(refused.error()), "audit_capacity");

  registry.settle_input_delivery(ids.front(), DeliveryStatus::Delivered, 5, std::nullopt);
  // A second settlement of the same id, and of an id never registered, change nothing.
  registry.settle_input_delivery(ids.front(), DeliveryStatus::Uncertain, 0, "late");
  registry.settle_input_delivery(9999, DeliveryStatus::Uncertain, 0, "never");
  const uint64_t next = register_ok(registry, direct(99));
  EXPECT_EQ(next, ids.back() + 1);

  const auto first = registry.snapshot_process_input_deliveries(10).front();
  EXPECT_EQ(first.delivery_id, ids.front());
  EXPECT_EQ(first.status, DeliveryStatus::Delivered);
  EXPECT_EQ(first.bytes_delivered_at_least, 5u);
  EXPECT_EQ(first.reason, std::nullopt);
}

TEST(InputDeliveryRegistry, SnapshotsKeepTheNewestSettledDeliveriesAcrossProcesses) {
  InputDeliveryRegistry registry;
  for (int i = 0; i < 300; ++i) {
    const uint64_t id = register_ok(registry, direct(10));
    registry.settle_input_delivery(id, DeliveryStatus::Delivered, 1, std::nullopt);
  }
  const uint64_t still_pending = register_ok(registry, direct(10));
  auto listed = registry.snapshot_process_input_deliveries(10);
  ASSERT_EQ(listed.size(), 257u);
  EXPECT_EQ(listed.front().delivery_id, 45u);
  EXPECT_EQ(listed[255].delivery_id, 300u);
  EXPECT_EQ(listed.back().delivery_id, still_pending);
  EXPECT_EQ(listed.back().status, DeliveryStatus::Pending);
  EXPECT_TRUE(std::ranges::is_sorted(ids_of(listed)));

  // The bound is shared: a settlement for another process pushes out one of process 10.
  registry.settle_input_delivery(register_ok(registry, direct(11)), DeliveryStatus::Undelivered, 0,
                                 "missing_target");
  EXPECT_EQ(registry.snapshot_process_input_deliveries(10).size(), 256u);
  EXPECT_EQ(registry.snapshot_process_input_deliveries(11).size(), 1u);
  EXPECT_TRUE(registry.snapshot_process_input_deliveries(12).empty());
  EXPECT_EQ(serialize_input_deliveries(registry.snapshot_process_input_deliveries(12)).dump(),
            "[]");
}

TEST(InputDeliveryRegistry, AdmissionRefusesClosedTargetsAndForeignSessions) {
  const auto lease = std::make_shared<const InputSessionLease>();
  const auto other_lease = std::make_shared<const InputSessionLease>();
  struct Case {
    const char* name;
    bool table_has_actor;
    InputSessionLeaseHandle request_lease;
    bool admitted;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"no lease, empty table", false, nullptr, true, true},
      {"lease, empty table", false, lease, true, false},
      {"same lease in table", true, lease, true, true},
      {"other lease in table", true, other_lease, true, false},
      {"no lease, actor in table", true, nullptr, true, false},
      {"not admitted", false, nullptr, false, false},
  };
  for (const auto& c : cases) {
    InputDeliveryRegistry registry;
    registry.set_live_session("someone-else", other_lease);
    if (c.table_has_actor) registry.set_live_session("agent-a", lease);
    auto request = direct(10);
    request.session_lease = c.request_lease;
    request.admitted = c.admitted;
    auto id = registry.register_direct_delivery(request);
    EXPECT_EQ(id.has_value(), c.accepted) << c.name;
    if (!id) {
      EXPECT_EQ(registration_refusal_code(id.error()), "closed_target") << c.name;
    }
  }

  InputDeliveryRegistry registry;
  registry.close_actor("gone");
  registry.close_process(13);
  EXPECT_EQ(registry.register_direct_delivery(direct(10, "gone")).error(),
            RegistrationRefusal::ClosedTarget);
  EXPECT_EQ(registry.register_direct_delivery(direct(13)).error(),
            RegistrationRefusal::ClosedTarget);
  // Refusals leave no entry and take no id.
  EXPECT_EQ(register_ok(registry, direct(10)), 1u);

  InputDeliveryRegistry nearly_exhausted(std::numeric_limits<uint64_t>::max() - 1);
  EXPECT_EQ(register_ok(nearly_exhausted, direct(10)), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(nearly_exhausted.register_direct_delivery(direct(10)).error(),
            RegistrationRefusal::DeliveryIdExhausted);
  EXPECT_FALSE(nearly_exhausted.record_refused_timer_delivery({"alpha", 10, 1, 4, 8, "x"}));
}

TEST(InputDeliveryRegistry, AGuardDroppedUnsettledLeavesTheDeliveryUncertain) {
  InputDeliveryRegistry registry;
  {
    InputDeliveryGuard guard(registry, register_ok(registry, direct(10)));
    InputDeliveryGuard moved = std::move(guard);
  }
  {
    InputDeliveryGuard guard(registry, register_ok(registry, direct(10)));
    guard.settle(DeliveryStatus::Delivered, 7, std::nullopt);
  }
  const auto listed = registry.snapshot_process_input_deliveries(10);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].status, DeliveryStatus::Uncertain);
  EXPECT_EQ(listed[0].reason, "direct_write_outcome_unknown");
  EXPECT_EQ(listed[0].bytes_delivered_at_least, 0u);
  EXPECT_EQ(listed[1].status, DeliveryStatus::Delivered);
}

TEST(InputDeliveryRegistry, RefusedTimerDeliveriesAreListedOncePerOccurrenceAndReason) {
  InputDeliveryRegistry registry;
  const uint64_t direct_id = register_ok(registry, direct(10));
  EXPECT_TRUE(registry.record_refused_timer_delivery({"alpha", 10, 1, 4, 8, "non_agent_target"}));
  EXPECT_FALSE(registry.record_refused_timer_delivery({"alpha", 10, 1, 4, 8, "non_agent_target"}));
  EXPECT_TRUE(registry.record_refused_timer_delivery({"alpha", 10, 1, 4, 8, "queue_full"}));
  // Without an occurrence there is nothing to repeat.
  EXPECT_TRUE(registry.record_refused_timer_delivery({"alpha", 10, 1, 4, std::nullopt, "x"}));
  EXPECT_TRUE(registry.record_refused_timer_delivery({"alpha", 10, 1, 4, std::nullopt, "x"}));
  EXPECT_TRUE(
      registry.record_refused_timer_delivery({"mcp-s", std::nullopt, 1, 5, 9, "unbound_actor"}));

  const auto listed = registry.snapshot_process_input_deliveries(10);
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed.front().delivery_id, direct_id);
  EXPECT_EQ(registry.recent_queued_deliveries().size(), 5u);

  const auto direct_json = input_delivery_record_json(listed[0]);
  EXPECT_EQ(direct_json.dump(),
            fmt::format("{{\"delivery_id\":{},\"process_id\":10,\"run_epoch\":3,\"project_id\":1,"
                        "\"actor_id\":\"agent-a\",\"source\":\"mcp\",\"status\":\"pending\","
                        "\"reason\":null,\"bytes_delivered_at_least\":0,\"created_at_epoch_ms\":{},"
                        "\"direct_write\":true}}",
                        direct_id, listed[0].created_at_epoch_ms));
  const auto timer_json = input_delivery_record_json(listed[1]);
  EXPECT_EQ(timer_json["source"], "timer");
  EXPECT_EQ(timer_json["timer_id"], 4);
  EXPECT_EQ(timer_json["status"], "undelivered");
  EXPECT_EQ(timer_json["reason"], "non_agent_target");
  EXPECT_TRUE(timer_json["run_epoch"].is_null());
  EXPECT_FALSE(timer_json.contains("direct_write"));
}

TEST(InputDeliveryRegistry, RefusalKeysForgetTheOldestBeyondTheirBound) {
  InputDeliveryRegistry registry;
  for (int64_t occurrence = 1; occurrence <= 257; ++occurrence) {
    EXPECT_TRUE(registry.record_refused_timer_delivery({"a", 10, 1, 4, occurrence, "queue_full"}));
  }
  // Occurrence 1 was dropped from the keys (re-adding it drops 2); 3 is still remembered.
  EXPECT_TRUE(registry.record_refused_timer_delivery({"a", 10, 1, 4, 1, "queue_full"}));
  EXPECT_FALSE(registry.record_refused_timer_delivery({"a", 10, 1, 4, 3, "queue_full"}));
  EXPECT_EQ(registry.recent_queued_deliveries().size(), kRecentDeliveryHistory);
}

}  // namespace
}  // namespace plax
