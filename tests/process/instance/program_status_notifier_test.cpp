#include "process/instance/program_status_notifier.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

using namespace std::chrono_literals;
using terminal::AgentBlockedKind;
using terminal::AgentStatusState;

/// The registry and the emitter of a host, kept in memory.
struct RecordingHost : NotificationAttentionRegistry, EventEmitter {
  std::vector<NotificationAttentionEntry> entries;
  std::vector<uint64_t> acknowledged;
  std::vector<nlohmann::ordered_json> events;
  uint64_t revision = 0;
  bool decline = false;

  std::optional<uint64_t> emit_revision(NotificationAttentionEntry entry) override {
    if (decline) return std::nullopt;
    entries.push_back(std::move(entry));
    return ++revision;
  }
  void publish_revision(int64_t, uint64_t entry_revision) override {
    acknowledged.push_back(entry_revision);
  }
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::ordered_json& payload) override {
    EXPECT_EQ(event, "terminal-notification");
    events.push_back(payload);
    return {};
  }
};

ProgramListItem program(std::string id, AgentStatusState state,
                        AgentBlockedKind reason = AgentBlockedKind::none) {
  ProgramListItem item;
  item.id = std::move(id);
  item.state = state;
  item.blocked_reason = reason;
  return item;
}

struct NotifierFixture : testing::Test {
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  NotifiedProcess process{
      7, 3, "agent", "proj", ProcessKind::Agent, host, std::make_shared<std::atomic<bool>>(true)};
  ProgramStatusNotifier notifier;
  NotificationRateLimiter limiter = NotificationRateLimiter::for_output_collection();
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;

  void notify(const std::vector<ProgramListItem>& programs) {
    notify_program_status(host.get(), process, notifier, programs, limiter, now);
  }
};

TEST_F(NotifierFixture, TheSameBlockedProgramIsAnnouncedOnce) {
  const std::vector<ProgramListItem> programs = {
      program("job", AgentStatusState::blocked, AgentBlockedKind::permission)};
  notify(programs);
  notify(programs);
  ASSERT_EQ(host->entries.size(), 1u);
  EXPECT_EQ(host->entries[0].body, "Waiting for permission");
  EXPECT_EQ(host->entries[0].reason, NotificationAttentionReason::ProgramStatusBlocked);
  ASSERT_EQ(host->events.size(), 1u);
  EXPECT_EQ(host->events[0].dump(),
            R"({"processId":7,"projectId":3,"processName":"agent","projectName":"proj",)"
            R"("notificationType":"program_status","title":null,)"
            R"("body":"Waiting for permission","attentionEntryRevision":1})");
}

TEST_F(NotifierFixture, AChangedReasonIsAnnouncedAndTheOldEntryAcknowledged) {
  notify({program("job", AgentStatusState::blocked, AgentBlockedKind::permission)});
  notify({program("job", AgentStatusState::blocked, AgentBlockedKind::question)});
  ASSERT_EQ(host->entries.size(), 2u);
  EXPECT_EQ(host->entries[1].body, "Waiting for an answer");
  EXPECT_EQ(host->acknowledged, std::vector<uint64_t>{1});
  EXPECT_EQ(notifier.notified_revision, 2u);
}

TEST_F(NotifierFixture, AProgramThatGoesBackToWorkIsOnlyAcknowledged) {
  notify({program("job", AgentStatusState::blocked)});
  notify({program("job", AgentStatusState::working)});
  EXPECT_EQ(host->entries.size(), 1u);
  EXPECT_EQ(host->acknowledged, std::vector<uint64_t>{1});
  EXPECT_FALSE(notifier.notified_id.has_value());
}

TEST_F(NotifierFixture, FailureOutranksFinishing) {
  notify({program("x", AgentStatusState::done), program("y", AgentStatusState::error)});
  ASSERT_EQ(host->entries.size(), 1u);
  EXPECT_EQ(host->entries[0].body, "Failed");
  EXPECT_EQ(notifier.notified_id, "y");
}

TEST_F(NotifierFixture, HeadingFallsBackToTheAppAndTextsAreCleaned) {
  auto blocked = program("a/b", AgentStatusState::blocked);
  blocked.effective_app = "tool";
  notify({blocked});
  ASSERT_EQ(host->entries.size(), 1u);
  EXPECT_EQ(host->entries[0].title, "tool");
  EXPECT_EQ(host->entries[0].body, "Waiting for input");

  auto titled = program("c", AgentStatusState::done);
  titled.title = "\xe2\x80\x8b Build \xef\xbb\xbf";
  titled.msg = " \xe2\x80\x8f ";
  notify({blocked, titled});
  ASSERT_EQ(host->entries.size(), 2u);
  EXPECT_EQ(host->entries[1].title, "Build");
  EXPECT_EQ(host->entries[1].body, "Finished");
}

TEST_F(NotifierFixture, SwitchedOffOrDeclinedMeansNoEvent) {
  process.notifications_enabled->store(false);
  notify({program("job", AgentStatusState::blocked)});
  EXPECT_TRUE(host->entries.empty());
  process.notifications_enabled->store(true);
  host->decline = true;
  notify({program("job", AgentStatusState::error)});
  EXPECT_TRUE(host->events.empty());
  EXPECT_FALSE(notifier.notified_id.has_value());
}

TEST_F(NotifierFixture, WithoutARegistryTheSeenProgramsStillMoveOn) {
  process.registry.reset();
  notify({program("job", AgentStatusState::blocked)});
  EXPECT_EQ(notifier.seen.size(), 1u);
  EXPECT_TRUE(host->entries.empty());
}

TEST(NotificationRateLimiter, FivePassInAnyTenSeconds) {
  NotificationRateLimiter limiter = NotificationRateLimiter::for_output_collection();
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.try_acquire(t0 + i * 100ms)) << i;
  EXPECT_FALSE(limiter.try_acquire(t0 + 1s));
  // An instant exactly the window old still counts.
  EXPECT_FALSE(limiter.try_acquire(t0 + 10s));
  EXPECT_TRUE(limiter.try_acquire(t0 + 11s));
}

TEST(TitleRequestsAction, OnlyATitleThatStartsWithActionRequired) {
  const std::pair<const char*, bool> cases[] = {
      {"Action Required approve", true},
      {"action required", true},
      {"   [!] action required", true},
      {"action required|x", true},
      {"[\xe2\x9c\xb3] Action required\tnow", true},
      {"[ab] action required", false},
      {"action required!", false},
      {"Action required: approve", false},
      {"actions required", false},
      {"[!]action required", false},
      {"[!!!!] action required", false},
      {"", false},
  };
  for (const auto& [title, expected] : cases) {
    EXPECT_EQ(title_requests_action(title), expected) << title;
  }
}

TEST(ProcessTitleChanged, CarriesTheRunAndTheToolTypeAsText) {
  struct Emitter : EventEmitter {
    std::string name;
    nlohmann::ordered_json payload;
    std::expected<void, std::string> emit(std::string_view event,
                                          const nlohmann::ordered_json& body) override {
      name = event;
      payload = body;
      return std::unexpected(std::string("closed"));
    }
  } emitter;
  emit_process_title_changed(emitter, TitledProcess{7, 3, "claude --resume", "/work", 4},
                             std::string(""), 2);
  EXPECT_EQ(emitter.name, "process-title-changed");
  EXPECT_EQ(emitter.payload.dump(),
            R"({"processId":7,"projectId":3,"title":null,"runId":2,"command":"claude --resume",)"
            R"("agentToolType":"open_code","workingDirectory":"/work"})");
}

}  // namespace
}  // namespace plax
