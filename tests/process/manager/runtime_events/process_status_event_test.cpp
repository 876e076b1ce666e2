#include "process/manager/runtime_events/process_status_event.hpp"

#include <gtest/gtest.h>

#include "process/manager/runtime_events/recording_sink.hpp"

namespace plax {
namespace {

ProcessStatusChanged exited(std::optional<int32_t> code) {
  ProcessStatusChanged event;
  event.process_id = 7;
  event.project_id = 3;
  event.status = ProcessStatus::Exited;
  event.exit_code = code;
  event.crashed = true;
  event.attention_entry_revision = 12;
  return event;
}

TEST(ProcessStatusEvent, ThePlainFormWritesSevenKeysInOrder) {
  test::RecordingSink sink;
  ProcessStatusChanged event = exited(std::nullopt);
  // Delivery ids never reach the plain form.
  event.delivery = StatusDeliveryIds{"exit-1", "exit-1"};
  ASSERT_TRUE(emit_process_status_changed(sink, event));

  ProcessStatusChanged starting;
  starting.process_id = 7;
  starting.project_id = 3;
  starting.status = ProcessStatus::Starting;
  starting.session_id_change = SessionIdChange::clear();
  ASSERT_TRUE(emit_process_status_changed(sink, starting));

  starting.status = ProcessStatus::Running;
  starting.session_id_change = SessionIdChange::set("0f0e");
  ASSERT_TRUE(emit_process_status_changed(sink, starting));

  const auto events = sink.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "process-status-changed");
  EXPECT_EQ(events[0].second,
            R"({"processId":7,"projectId":3,"status":"exited","exitCode":null,"crashed":true,)"
            R"("sessionIdChange":{"kind":"preserve"},"attentionEntryRevision":12})");
  EXPECT_EQ(events[1].second,
            R"({"processId":7,"projectId":3,"status":"starting","exitCode":null,"crashed":false,)"
            R"("sessionIdChange":{"kind":"clear"},"attentionEntryRevision":null})");
  EXPECT_EQ(
      events[2].second,
      R"({"processId":7,"projectId":3,"status":"running","exitCode":null,"crashed":false,)"
      R"("sessionIdChange":{"kind":"set","sessionId":"0f0e"},"attentionEntryRevision":null})");
}

TEST(ProcessStatusEvent, TheSinksFailureIsAnEmitError) {
  test::RecordingSink sink;
  sink.fail_next(1);
  auto emitted = emit_process_status_changed(sink, exited(0));
  ASSERT_FALSE(emitted);
  EXPECT_EQ(emitted.error().display(),
            "failed to emit runtime event process-status-changed: window closed");
}

TEST(ProcessStatusEvent, AnExitDeliveredTwiceIsSentOnceWithItsDeliveryIds) {
  auto sink = std::make_shared<test::RecordingSink>();
  RuntimeEventSinkBinding binding{sink};
  RuntimeEventLedger ledger;
  ProcessStatusChanged event = exited(-1);
  event.delivery = StatusDeliveryIds{"exit:7:1", "exit:7:1"};

  sink->fail_next(1);
  EXPECT_FALSE(deliver_process_status_changed_once(ledger, binding, "exit:7:1", "exit:7:1", event));
  EXPECT_TRUE(deliver_process_status_changed_once(ledger, binding, "exit:7:1", "exit:7:1", event));
  EXPECT_TRUE(deliver_process_status_changed_once(ledger, binding, "exit:7:1", "exit:7:1", event));

  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second,
            R"({"processId":7,"projectId":3,"status":"exited","exitCode":-1,"crashed":true,)"
            R"("sessionIdChange":{"kind":"preserve"},"attentionEntryRevision":12,)"
            R"("deliveryId":"exit:7:1","deliveryRootId":"exit:7:1"})");
}

TEST(ProcessStatusEvent, WithTheBindingDisabledTheDeliveryIsCompletedUnsent) {
  auto sink = std::make_shared<test::RecordingSink>();
  RuntimeEventSinkBinding binding{sink};
  binding.disable();
  RuntimeEventLedger ledger;
  EXPECT_TRUE(deliver_process_status_changed_once(ledger, binding, "d", "r", exited(0)));
  EXPECT_TRUE(std::holds_alternative<DeliveryAlreadyDone>(
      ledger.reserve(kProcessStatusChangedEvent, "d", "r")));
  EXPECT_TRUE(sink->events().empty());
}

}  // namespace
}  // namespace plax
