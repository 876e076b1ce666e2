#include <gtest/gtest.h>

#include <set>

#include "process/terminal_patch_stream/delivery_capacity.hpp"
#include "process/terminal_patch_stream/record_encodings.hpp"
#include "process/terminal_patch_stream/row_fixture.hpp"
#include "process/terminal_patch_stream/terminal_delivery.hpp"
#include "process/terminal_patch_stream/viewer_channel.hpp"

namespace plax::terminal {
namespace {

using namespace testing;

const std::string kReceiptShape(32, '0');

class DeliveryAdmission : public ::testing::Test {
 protected:
  DeliveryScopeHandle scope(std::string attach_id) {
    auto handle = create_delivery_scope(tracker, std::move(attach_id), t0);
    EXPECT_TRUE(handle.has_value());
    return *handle;
  }
  DeliveryCounters counters() { return tracker->lock()->counters; }

  // A history delta whose receipt envelope is exactly `bytes` long.
  static TerminalDelivery delta_of_size(std::size_t bytes) {
    TerminalHistoryDelta d;
    d.attach_id = "v";
    d.terminal_id = "7";
    d.lines.push_back(TerminalRenderLine{1, false, row({run("", 1)}).row});
    const std::size_t base = receipt_envelope_json_size(kReceiptShape, d);
    d.lines[0] = TerminalRenderLine{1, false, row({run(std::string(bytes - base, 'x'), 1)}).row};
    EXPECT_EQ(receipt_envelope_json_size(kReceiptShape, d), bytes);
    return delivery::HistoryDelta{std::move(d)};
  }

  // A status notice whose receipt envelope is exactly `bytes` long.
  static TerminalStatusChanged notice_of_size(std::size_t bytes) {
    TerminalStatusChanged n{"v", 7, 1, std::nullopt, ""};
    n.status = std::string(bytes - receipt_envelope_json_size(kReceiptShape, n), 's');
    return n;
  }

  std::shared_ptr<TerminalDeliveryCapacity> tracker = std::make_shared<TerminalDeliveryCapacity>();
  const DeliveryInstant t0 = DeliveryInstant{} + std::chrono::hours(1);
};

TEST_F(DeliveryAdmission, MessagesUpToTheirKindsLimitPassAndOneByteMoreIsOversized) {
  const DeliveryScopeHandle v = scope("v");
  struct Case {
    const char* name;
    TerminalDelivery message;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"history delta of 1 MiB", delta_of_size(1'048'576), true},
      {"history delta one byte over", delta_of_size(1'048'577), false},
      {"status notice of 16 KiB", delivery::StatusNotice{notice_of_size(16'384)}, true},
      {"status notice one byte over", delivery::StatusNotice{notice_of_size(16'385)}, false},
      {"suspension notice of 4 KiB", delivery::SuspensionNotice{notice_of_size(4'096)}, true},
      {"suspension notice one byte over", delivery::SuspensionNotice{notice_of_size(4'097)}, false},
  };
  std::uint64_t oversized = 0;
  for (const Case& c : cases) {
    std::optional<DeliveryTicket> ticket = admit_terminal_payload(c.message, v);
    EXPECT_EQ(ticket.has_value(), c.admitted) << c.name;
    if (!c.admitted) ++oversized;
    EXPECT_EQ(counters().oversized_messages, oversized) << c.name;
    EXPECT_EQ(counters().refused_messages, 0u) << c.name;
  }
  // A binary batch is admitted by its encoded length plus the receipt frame header.
  EXPECT_FALSE(admit_into_delivery_scope(v, DeliveryKind::frame_data, 1'048'541 + 36));
  EXPECT_EQ(counters().oversized_messages, oversized + 1);
}

TEST_F(DeliveryAdmission, EachAttachIdHasItsOwnBudgetPerKind) {
  const DeliveryScopeHandle a = scope("a");
  const DeliveryScopeHandle b = scope("b");
  std::vector<DeliveryTicket> held;
  for (int i = 0; i < 8; ++i) {
    auto t = admit_into_delivery_scope(a, DeliveryKind::frame_data, 100);
    ASSERT_TRUE(t);
    held.push_back(std::move(*t));
  }
  EXPECT_FALSE(admit_into_delivery_scope(a, DeliveryKind::frame_data, 100));
  EXPECT_EQ(counters().refused_messages, 1u);
  EXPECT_TRUE(admit_into_delivery_scope(a, DeliveryKind::status_notice, 100));
  EXPECT_TRUE(admit_into_delivery_scope(b, DeliveryKind::frame_data, 100));
  EXPECT_EQ(counters().outstanding_messages, 8u);
  EXPECT_EQ(counters().peak_messages, 9u);

  held.pop_back();  // dropped undelivered: its capacity comes back
  EXPECT_TRUE(admit_into_delivery_scope(a, DeliveryKind::frame_data, 100));

  // Bytes are budgeted too.
  EXPECT_TRUE(admit_into_delivery_scope(b, DeliveryKind::frame_data, 1'000'000));
  auto big = admit_into_delivery_scope(b, DeliveryKind::frame_data, 1'000'000);
  ASSERT_TRUE(big);
  EXPECT_FALSE(admit_into_delivery_scope(b, DeliveryKind::frame_data, 48'577));
  EXPECT_TRUE(admit_into_delivery_scope(b, DeliveryKind::frame_data, 48'576));
}

TEST_F(DeliveryAdmission, ReceiptsAreDistinctHexAndReleaseOnlyOnce) {
  const DeliveryScopeHandle v = scope("v");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto t = admit_into_delivery_scope(v, DeliveryKind::status_notice, 1);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->receipt().size(), 32u);
    EXPECT_EQ(t->receipt().find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(t->receipt());
  }
  EXPECT_EQ(seen.size(), 200u);

  auto t = admit_into_delivery_scope(v, DeliveryKind::frame_data, 10);
  ASSERT_TRUE(t);
  t->disarm();  // handed to the front end: booked until acknowledged
  const std::string receipt = t->receipt();
  t.reset();
  EXPECT_EQ(counters().outstanding_messages, 1u);
  acknowledge_terminal_receipts(*tracker, "v", {receipt, receipt, "unknown"});
  EXPECT_EQ(counters().outstanding_messages, 0u);
  EXPECT_EQ(counters().outstanding_bytes, 0u);
  EXPECT_EQ(counters().accepted_receipts, 1u);
  EXPECT_EQ(counters().ignored_receipts, 2u);
}

TEST_F(DeliveryAdmission, ARetiredScopeRefusesUntilItsLastReceiptIsGone) {
  std::optional<DeliveryScopeHandle> v = scope("v");
  auto ticket = admit_into_delivery_scope(*v, DeliveryKind::frame_data, 10);
  ASSERT_TRUE(ticket);
  // Another holder of the name, to admit with after the registration is gone.
  const DeliveryScopeHandle stale{std::make_shared<DeliveryScopeRegistration>("v", tracker)};
  v.reset();
  EXPECT_FALSE(admit_into_delivery_scope(stale, DeliveryKind::frame_data, 10));
  EXPECT_EQ(counters().refused_messages, 1u);
  ticket.reset();
  EXPECT_TRUE(tracker->lock()->scopes.empty());
  EXPECT_FALSE(admit_into_delivery_scope(stale, DeliveryKind::frame_data, 10));
  EXPECT_EQ(counters().refused_messages, 1u);
}

TEST_F(DeliveryAdmission, AnOldRegistrationLettingGoDoesNotRetireTheScopeOfAReattach) {
  std::optional<DeliveryScopeHandle> before_reload = scope("v");
  const DeliveryScopeHandle after_reload = scope("v");
  before_reload.reset();
  EXPECT_TRUE(admit_into_delivery_scope(after_reload, DeliveryKind::frame_data, 10));
}

TEST_F(DeliveryAdmission, ReceiptsNobodyCanAcknowledgeExpireSoNewAttachesAreNotRefusedForever) {
  // Windows that were reloaded left their scopes retired with receipts never acknowledged.
  for (std::size_t i = 0; i < kMaxDeliveryScopes; ++i) {
    DeliveryScopeHandle h = scope("gone-" + std::to_string(i));
    auto t = admit_into_delivery_scope(h, DeliveryKind::frame_data, 10);
    ASSERT_TRUE(t);
    t->disarm();
  }
  ASSERT_EQ(tracker->lock()->scopes.size(), kMaxDeliveryScopes);
  EXPECT_EQ(create_delivery_scope(tracker, "new", t0).error(), kDeliveryCapacityWaiting);
  EXPECT_EQ(counters().refused_scopes, 1u);
  EXPECT_FALSE(create_delivery_scope(tracker, "new", t0 + std::chrono::seconds(29)));

  EXPECT_TRUE(create_delivery_scope(tracker, "new", t0 + kUnacknowledgedReceiptExpiry));
  EXPECT_EQ(counters().expired_receipts, kMaxDeliveryScopes);
  EXPECT_EQ(counters().outstanding_messages, 0u);
}

TEST_F(DeliveryAdmission, ALiveViewersReceiptsNeverExpire) {
  const DeliveryScopeHandle live = scope("live");
  auto t = admit_into_delivery_scope(live, DeliveryKind::frame_data, 10);
  ASSERT_TRUE(t);
  t->disarm();
  auto guard = tracker->lock();
  EXPECT_EQ(expire_unacknowledged_receipts(*guard, t0), 0u);
  EXPECT_EQ(expire_unacknowledged_receipts(*guard, t0 + std::chrono::hours(48)), 0u);
  EXPECT_EQ(guard->counters.outstanding_messages, 1u);
}

TEST_F(DeliveryAdmission, AClosedChannelsReceiptsExpire) {
  TerminalEventChannel channel(scope("v"), 4);
  TerminalStatusChanged notice{"v", 7, 1, 3, std::string(kStatusSnapshotRequired)};
  ASSERT_EQ(try_deliver_terminal_event(channel, delivery::StatusNotice{notice}),
            EventDeliveryResult::delivered);
  channel.queue->take()->ticket.disarm();
  close_viewer_channel(channel);
  EXPECT_EQ(try_deliver_terminal_event(channel, delivery::StatusNotice{notice}),
            EventDeliveryResult::closed);
  auto guard = tracker->lock();
  expire_unacknowledged_receipts(*guard, t0);
  EXPECT_EQ(guard->counters.outstanding_messages, 1u);
  expire_unacknowledged_receipts(*guard, t0 + kUnacknowledgedReceiptExpiry);
  EXPECT_EQ(guard->counters.outstanding_messages, 0u);
}

TEST_F(DeliveryAdmission, EventChannelRefusesWhenFullAndGivesTheCapacityBack) {
  TerminalEventChannel channel(scope("v"), 1);
  const TerminalStatusChanged notice{"v", 7, 1, 3, std::string(kStatusSnapshotRequired)};
  EXPECT_EQ(try_deliver_terminal_event(channel, delivery::StatusNotice{notice}),
            EventDeliveryResult::delivered);
  EXPECT_EQ(try_deliver_terminal_event(channel, delivery::StatusNotice{notice}),
            EventDeliveryResult::refused);
  EXPECT_EQ(counters().outstanding_messages, 1u);
  auto item = channel.queue->take();
  ASSERT_TRUE(item);
  EXPECT_EQ(terminal_delivery_json(item->message, item->ticket.receipt()),
            R"({"receipt":")" + item->ticket.receipt() +
                R"(","payload":{"attachId":"v","terminalId":7,"runEpoch":1,"screenSeq":3,)"
                R"("status":"snapshot_required"}})");
}

TEST_F(DeliveryAdmission, SuspensionNoticeClosesTheChannelAndASecondIsRefused) {
  TerminalEventChannel channel(scope("v"), 4);
  const TerminalStatusChanged suspended{"v", 7, 0, std::nullopt,
                                        std::string(kStatusSubscriptionSuspended)};
  send_suspension_notice(channel, suspended);
  EXPECT_TRUE(channel.queue->closed());
  EXPECT_EQ(counters().outstanding_messages, 1u);
  TerminalEventChannel second(scope("v"), 4);
  send_suspension_notice(second, suspended);
  EXPECT_FALSE(second.queue->closed());
  EXPECT_EQ(counters().refused_messages, 1u);
  auto final_message = channel.queue->take();
  ASSERT_TRUE(final_message);
  EXPECT_TRUE(std::holds_alternative<delivery::SuspensionNotice>(final_message->message));
}

}  // namespace
}  // namespace plax::terminal
