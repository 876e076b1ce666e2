#include "process/manager/runtime_events/runtime_event_ledger.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "process/manager/runtime_events/recording_sink.hpp"

namespace plax {
namespace {

class RuntimeEventLedgerTest : public testing::Test {
 protected:
  bool deliver(std::string_view event, std::string_view delivery_id, std::string_view root_id,
               const RuntimeEventSinkBinding& with) {
    return deliver_runtime_event_once(
        ledger, with, event, delivery_id, root_id,
        [&](nlohmann::ordered_json& out) { out["id"] = delivery_id; });
  }
  bool deliver(std::string_view event, std::string_view delivery_id, std::string_view root_id) {
    return deliver(event, delivery_id, root_id, binding);
  }

  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  RuntimeEventSinkBinding binding{sink};
  RuntimeEventLedger ledger;
};

TEST_F(RuntimeEventLedgerTest, AFailedSendIsRetriedAndASentOneNeverRepeats) {
  sink->fail_next(1);
  EXPECT_FALSE(deliver("process-started", "exit-1:process-started", "exit-1"));
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE(deliver("process-started", "exit-1:process-started", "exit-1"));
  EXPECT_TRUE(deliver("process-started", "exit-1:process-started", "exit-1"));
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].second, R"({"id":"exit-1:process-started"})");
}

TEST_F(RuntimeEventLedgerTest, ADisabledBindingCountsAsDeliveredAndPlainEventsGoNowhere) {
  RuntimeEventSinkBinding disabled{sink};
  disabled.disable();
  EXPECT_TRUE(deliver("process-status-changed", "exit-1", "exit-1", disabled));
  // Completed: enabling a binding later does not send it after all.
  EXPECT_TRUE(deliver("process-status-changed", "exit-1", "exit-1", binding));
  EXPECT_TRUE(emit_runtime_event_if_enabled(disabled, "process-started",
                                            [](nlohmann::ordered_json& out) { out["a"] = 1; }));
  EXPECT_TRUE(sink->events().empty());

  RuntimeEventSinkBinding without_sink{nullptr};
  EXPECT_FALSE(without_sink.enabled());
}

TEST_F(RuntimeEventLedgerTest, EventNamesOfOneDeliveryAreIndependentKeysUnderItsRoot) {
  EXPECT_TRUE(deliver("process-status-changed", "exit-1", "exit-1"));
  EXPECT_TRUE(deliver("process-started", "exit-1", "exit-1"));
  EXPECT_EQ(sink->events().size(), 2u);
  EXPECT_EQ(ledger.key_count(), 2u);
  EXPECT_EQ(ledger.root_count(), 1u);
}

TEST_F(RuntimeEventLedgerTest, AHeldKeyIsInFlightAndADroppedReservationFreesIt) {
  {
    DeliveryReserveOutcome held = ledger.reserve("process-started", "d", "r");
    ASSERT_TRUE(std::holds_alternative<DeliveryReservation>(held));
    EXPECT_FALSE(deliver("process-started", "d", "r"));
    EXPECT_TRUE(
        std::holds_alternative<DeliveryInFlight>(ledger.reserve("process-started", "d", "r")));
  }  // dropped without commit, as when the writer unwinds
  EXPECT_TRUE(deliver("process-started", "d", "r"));
  EXPECT_EQ(sink->events().size(), 1u);
}

TEST_F(RuntimeEventLedgerTest, AFailingWriterReleasesTheKey) {
  const auto failing = [](nlohmann::ordered_json& out) {
    out = nlohmann::ordered_json::array();
    out["k"] = 1;
  };
  EXPECT_FALSE(deliver_runtime_event_once(ledger, binding, "e", "d", "r", failing));
  EXPECT_TRUE(deliver("e", "d", "r"));
  EXPECT_EQ(sink->events().size(), 1u);

  auto written = write_runtime_event_payload("e", failing);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), RuntimeEventError::Kind::Serialize);
  EXPECT_TRUE(written.error().display().starts_with("failed to serialize runtime event e: "));
  EXPECT_EQ(RuntimeEventError::emit("process-started", "window closed").display(),
            "failed to emit runtime event process-started: window closed");
}

// The ledger keeps a completed delivery's keys only until that delivery is done: without
// retirement every exit ever delivered would stay in memory for the life of the manager.
TEST_F(RuntimeEventLedgerTest, KeysOfACompletedDeliveryRootAreRetired) {
  for (int exit = 0; exit < 200; ++exit) {
    const std::string root = fmt::format("exit-{}", exit);
    EXPECT_TRUE(deliver("process-status-changed", root, root));
    EXPECT_TRUE(deliver("process-started", root + ":process-started", root));
    EXPECT_EQ(ledger.retire_delivery_root(root), 2u);
  }
  EXPECT_EQ(ledger.key_count(), 0u);
  EXPECT_EQ(ledger.root_count(), 0u);
  EXPECT_EQ(sink->events().size(), 400u);
}

TEST_F(RuntimeEventLedgerTest, AnOpenRootKeepsItsKeysAfterItsRunEnded) {
  // Root a's delivery completes; root b's run has ended but its delivery is still open.
  EXPECT_TRUE(deliver("process-status-changed", "a", "a"));
  EXPECT_TRUE(deliver("process-status-changed", "b", "b"));
  EXPECT_EQ(ledger.retire_delivery_root("a"), 1u);
  EXPECT_EQ(ledger.retire_delivery_root("unknown"), 0u);

  // Running b again sends nothing a second time.
  EXPECT_TRUE(deliver("process-status-changed", "b", "b"));
  EXPECT_EQ(sink->events().size(), 2u);
  EXPECT_EQ(ledger.key_count(), 1u);
}

TEST_F(RuntimeEventLedgerTest, AReservationThatOutlivesItsRootChangesNothing) {
  DeliveryReserveOutcome held = ledger.reserve("e", "d", "r");
  ASSERT_TRUE(std::holds_alternative<DeliveryReservation>(held));
  EXPECT_EQ(ledger.retire_delivery_root("r"), 1u);
  std::get<DeliveryReservation>(held).commit();
  EXPECT_EQ(ledger.key_count(), 0u);
}

}  // namespace
}  // namespace plax
