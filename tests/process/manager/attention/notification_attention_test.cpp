#include "process/manager/attention/notification_attention.hpp"

#include <gtest/gtest.h>

#include <string>

#include "process/manager/runtime_events/recording_sink.hpp"

namespace plax {
namespace {

NotificationAttentionEntry input(int64_t process_id, int64_t project_id = 1) {
  return NotificationAttentionEntry{process_id,
                                    project_id,
                                    "web",
                                    "shop",
                                    ProcessKind::Agent,
                                    std::string("Done"),
                                    "Turn finished",
                                    NotificationAttentionReason::ChatTurnCompleted};
}

class NotificationAttentionTest : public testing::Test {
 protected:
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  std::shared_ptr<RuntimeEventSinkBinding> binding =
      std::make_shared<RuntimeEventSinkBinding>(sink);
  ProcessNotificationAttention attention{binding, [] { return uint64_t{1700000000123}; }};
};

TEST_F(NotificationAttentionTest, TheEventCarriesTheWholeSnapshotInKeyOrder) {
  auto recorded = attention.record(input(4));
  ASSERT_TRUE(recorded);
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "process-notification-attention-changed");
  const std::string revision = std::to_string(recorded->entry_revision);
  EXPECT_EQ(events[0].second,
            R"({"revision":)" + revision +
                R"(,"entries":[{"processId":4,"projectId":1,"processName":"web",)"
                R"("projectName":"shop","processKind":"agent","notificationTitle":"Done",)"
                R"("notificationBody":"Turn finished","reason":"chat_turn_completed",)"
                R"("notifiedAt":1700000000123,"entryRevision":)" +
                revision + "}]}");
}

TEST_F(NotificationAttentionTest, ASecondRecordingReplacesTheEntryAndRaisesTheRevisionTwice) {
  const uint64_t before = attention.snapshot().revision;
  auto first = attention.record(input(4));
  auto second = attention.record(input(4));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->entry_revision, first->entry_revision + 1);
  EXPECT_EQ(second->snapshot.revision, before + 2);
  ASSERT_EQ(second->snapshot.entries.size(), 1u);
  EXPECT_EQ(second->snapshot.entries[0].entry_revision, second->entry_revision);
  EXPECT_EQ(sink->events().size(), 2u);
}

TEST_F(NotificationAttentionTest, OnlyTheCurrentEntryRevisionAcknowledges) {
  auto first = attention.record(input(4));
  auto second = attention.record(input(4));
  ASSERT_TRUE(first && second);

  // Stale: the process got a newer entry in between.
  NotificationAttentionSnapshot after_stale = attention.acknowledge(4, first->entry_revision);
  EXPECT_EQ(after_stale, second->snapshot);
  EXPECT_EQ(sink->events().size(), 2u);

  NotificationAttentionSnapshot after = attention.acknowledge(4, second->entry_revision);
  EXPECT_TRUE(after.entries.empty());
  EXPECT_EQ(after.revision, second->snapshot.revision + 1);
  EXPECT_EQ(sink->events().size(), 3u);
}

TEST_F(NotificationAttentionTest, TextsAreCleanedAndCutByCharacters) {
  NotificationAttentionEntry noisy = input(4);
  noisy.title = "\x01\x02\x1b";
  noisy.body = "";
  noisy.process_name = std::string(300, 'x') + "tail";
  std::string project;
  for (int i = 0; i < 300; ++i) project += "\u00e9";
  noisy.project_name = project;
  auto recorded = attention.record(noisy);
  ASSERT_TRUE(recorded);
  const ProcessNotificationAttentionEntry& entry = recorded->snapshot.entries.at(0);
  EXPECT_EQ(entry.notification_title, std::nullopt);
  EXPECT_EQ(entry.notification_body, std::nullopt);
  EXPECT_EQ(entry.process_name, std::string(256, 'x'));
  EXPECT_EQ(entry.project_name.size(), 512u);  // 256 two-byte characters
  EXPECT_NE(sink->events()[0].second.find(R"("notificationTitle":null,"notificationBody":null)"),
            std::string::npos);
}

TEST_F(NotificationAttentionTest, EntriesAreListedByProcessId) {
  for (int64_t id : {9, 2, 5}) attention.record(input(id));
  std::vector<int64_t> ids;
  for (const auto& entry : attention.snapshot().entries) ids.push_back(entry.process_id);
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 5, 9}));
}

TEST_F(NotificationAttentionTest, RetiredProcessesAndProjectsRecordNothing) {
  attention.record(input(4, 1));
  attention.record(input(5, 1));
  attention.record(input(6, 2));
  const uint64_t before = attention.snapshot().revision;

  attention.retire_project(1);  // two entries go: one revision
  EXPECT_EQ(attention.snapshot().revision, before + 1);
  EXPECT_EQ(attention.snapshot().entries.size(), 1u);
  const int64_t deleted[] = {6};
  attention.retire_processes(deleted);
  EXPECT_EQ(attention.snapshot().revision, before + 2);
  const size_t events = sink->events().size();

  EXPECT_EQ(attention.record(input(4, 1)), std::nullopt);
  EXPECT_EQ(attention.record(input(6, 3)), std::nullopt);
  EXPECT_EQ(attention.record_for_delivery(input(6, 3), "exit-1"), std::nullopt);
  EXPECT_EQ(attention.snapshot().revision, before + 2);
  EXPECT_EQ(sink->events().size(), events);
  // Another project's processes still record.
  EXPECT_TRUE(attention.record(input(7, 2)));
}

TEST_F(NotificationAttentionTest, ANewRunAndAcknowledgeAllClearEntries) {
  auto four = attention.record(input(4));
  auto five = attention.record(input(5));
  attention.record(input(6));
  ASSERT_TRUE(four && five);
  attention.clear_process(6);
  attention.clear_process(6);  // nothing left: no change
  EXPECT_EQ(attention.snapshot().revision, five->entry_revision + 2);

  NotificationAttentionSnapshot after = attention.acknowledge_all(four->entry_revision);
  ASSERT_EQ(after.entries.size(), 1u);
  EXPECT_EQ(after.entries[0].process_id, 5);
  EXPECT_EQ(sink->events().size(), 5u);
}

TEST_F(NotificationAttentionTest, WithTheBindingDisabledTheRegistryStillChanges) {
  binding->disable();
  auto recorded = attention.record(input(4));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(attention.snapshot().entries.size(), 1u);
  attention.acknowledge(4, recorded->entry_revision);
  EXPECT_EQ(attention.snapshot().revision, recorded->entry_revision + 1);
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(NotificationAttentionTest, AFailedEmissionIsLoggedAndTheChangeKept) {
  sink->fail_next(1);
  testing::internal::CaptureStderr();
  auto recorded = attention.record(input(4));
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(logged, "[NotificationAttention] Failed to emit revision " +
                        std::to_string(recorded->snapshot.revision) +
                        ": failed to emit runtime event process-notification-attention-changed: "
                        "window closed\n");
  EXPECT_EQ(attention.snapshot().entries.size(), 1u);
}

TEST_F(NotificationAttentionTest, ADeliveryRecordsOnceAndReplaysASnapshotThatFailedToSend) {
  testing::internal::CaptureStderr();
  sink->fail_next(1);
  auto revision = attention.record_for_delivery(input(4), "exit:4:1");
  ASSERT_TRUE(revision);
  EXPECT_TRUE(sink->events().empty());

  // The delivery runs again: no second entry, the pending snapshot is sent now.
  EXPECT_EQ(attention.record_for_delivery(input(4), "exit:4:1"), revision);
  EXPECT_EQ(attention.snapshot().revision, *revision);
  EXPECT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(attention.record_for_delivery(input(4), "exit:4:1"), revision);
  EXPECT_EQ(sink->events().size(), 1u);
  (void)testing::internal::GetCapturedStderr();

  EXPECT_EQ(attention.attention_revision_for_delivery(4, "exit:4:1"), revision);
  EXPECT_EQ(attention.attention_revision_for_delivery(4, "exit:4:2"), std::nullopt);
  EXPECT_EQ(attention.attention_revision_for_delivery(5, "exit:4:1"), std::nullopt);
}

TEST_F(NotificationAttentionTest, ARunsOutputRecordsAndResolvesThroughTheRegistryInterface) {
  NotificationAttentionRegistry& registry = attention;
  auto revision = registry.emit_revision(input(4));
  ASSERT_TRUE(revision);
  registry.publish_revision(4, *revision - 1);  // not its revision: stays
  EXPECT_EQ(attention.snapshot().entries.size(), 1u);
  registry.publish_revision(4, *revision);
  EXPECT_TRUE(attention.snapshot().entries.empty());
}

TEST(NotificationAttentionReasonText, EveryReasonHasItsWireText) {
  const std::pair<NotificationAttentionReason, std::string_view> reasons[] = {
      {NotificationAttentionReason::AutoRestartExhausted, "auto_restart_exhausted"},
      {NotificationAttentionReason::TerminalBel, "terminal_bel"},
      {NotificationAttentionReason::TerminalOsc9, "terminal_osc9"},
      {NotificationAttentionReason::TerminalOsc99, "terminal_osc99"},
      {NotificationAttentionReason::TerminalOsc777, "terminal_osc777"},
      {NotificationAttentionReason::TerminalNotification, "terminal_notification"},
      {NotificationAttentionReason::ProcessCrashed, "process_crashed"},
      {NotificationAttentionReason::ChatTurnCompleted, "chat_turn_completed"},
      {NotificationAttentionReason::ProgramStatusBlocked, "program_status_blocked"},
      {NotificationAttentionReason::ProgramStatusCompleted, "program_status_completed"},
      {NotificationAttentionReason::ProgramStatusFailed, "program_status_failed"},
  };
  for (const auto& [reason, text] : reasons) {
    EXPECT_EQ(notification_attention_reason_text(reason), text);
  }
}

}  // namespace
}  // namespace plax
