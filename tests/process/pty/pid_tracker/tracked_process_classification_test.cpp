#include "process/pty/pid_tracker/tracked_process_classification.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/proc_process_table.hpp"
#include "process/pty/pid_tracker/launch_identity_capture.hpp"

namespace plax {
namespace {

constexpr int32_t kHost = 1000;
constexpr int32_t kLiveHost = 2000;
constexpr int32_t kDeadHost = 3000;
// 2025-03-04 05:06:07 UTC.
constexpr uint64_t kStartSeconds = 1741064767;
constexpr std::string_view kPrecise = "2025-03-04 05:06:07.120000000";
constexpr std::string_view kPreciseOtherSecond = "2025-03-04 05:06:08.120000000";
constexpr std::string_view kLegacy = "2025-03-04 05:06:00";

SpawnedProcessRecord row(int64_t id, int32_t pid, int32_t owner, std::optional<int64_t> process_id,
                         std::string_view spawned_at = kPrecise) {
  SpawnedProcessRecord r;
  r.id = id;
  r.pid = pid;
  r.owner_pid = owner;
  r.process_id = process_id;
  r.spawned_at = std::string(spawned_at);
  return r;
}

struct Case {
  const char* name;
  SpawnedProcessRecord row;
  bool include_own_managed;
  LiveProcessMap live;
  /// Nothing when the row is not kept; else its `is_running`.
  std::optional<bool> running;
};

TEST(TrackedProcessClassification, RowsAreKeptAndJudgedByOwnerAndStartTime) {
  const LiveProcessMap live = {{kHost, 1}, {kLiveHost, 1}, {500, kStartSeconds}, {501, 0}};
  const std::vector<Case> cases = {
      {"own managed row", row(1, 500, kHost, 7), false, live, std::nullopt},
      {"own managed row on request", row(1, 500, kHost, 7), true, live, true},
      {"own row without a process", row(1, 500, kHost, std::nullopt), false, live, true},
      {"row of a live host", row(1, 500, kLiveHost, 7), false, live, std::nullopt},
      {"row of a dead host", row(1, 500, kDeadHost, 7), false, live, true},
      {"row without owner", row(1, 500, 0, 7), false, live, true},
      {"pid gone", row(1, 600, kDeadHost, 7), false, live, false},
      {"pid zero", row(1, 0, kDeadHost, 7), false, live, false},
      {"pid reused in another second", row(1, 500, kDeadHost, 7, kPreciseOtherSecond), false, live,
       false},
      {"legacy row of a live pid", row(1, 500, kDeadHost, 7, kLegacy), false, live, true},
      {"live pid of unknown start", row(1, 501, kDeadHost, 7, kPreciseOtherSecond), false, live,
       true},
      // Nothing shows that the other host is gone, so its row is not an orphan.
      {"row of another host against an empty list",
       row(1, 500, kLiveHost, 7),
       false,
       {},
       std::nullopt},
      {"ownerless row against an empty list", row(1, 500, 0, 7), false, {}, false},
  };
  for (const Case& c : cases) {
    auto kept = classify_tracked_rows({c.row}, c.include_own_managed, kHost, c.live);
    if (!c.running) {
      EXPECT_TRUE(kept.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(kept[0].is_running, *c.running) << c.name;
  }
}

TEST(TrackedProcessClassification, KeptRowsStayInInputOrder) {
  const LiveProcessMap live = {{kHost, 1}, {kLiveHost, 1}};
  auto kept = classify_tracked_rows(
      {row(3, 10, kDeadHost, 1), row(1, 11, kLiveHost, 1), row(2, 12, 0, std::nullopt)}, false,
      kHost, live);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, 3);
  EXPECT_EQ(kept[1].id, 2);
}

TEST(LiveProcesses, TheScanHoldsThisProcessWithTheStartOfItsCapturedIdentity) {
  auto live = load_live_process_start_times();
  ASSERT_TRUE(live) << live.error().display();
  ASSERT_TRUE(live->contains(::getpid()));
  auto identity = capture_launch_identity(::getpid());
  ASSERT_TRUE(identity);
  auto text = format_creation_identity(identity->creation_file_time);
  ASSERT_TRUE(text);
  EXPECT_EQ(parse_creation_identity(*text), identity->creation_file_time);
  // This process, recorded with its captured identity, is judged running.
  auto kept =
      classify_tracked_rows({row(1, ::getpid(), 0, std::nullopt, *text)}, false, kHost, *live);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].is_running);
}

TEST(OrphanedProcessJson, CarriesTheFrontEndKeysInOrder) {
  OrphanedProcess orphan{4, 321, std::nullopt, "/p", "web", "npm start", "x", true};
  EXPECT_EQ(orphaned_process_json(orphan),
            R"({"id":4,"pid":321,"pgid":null,"projectPath":"/p","processName":"web",)"
            R"("command":"npm start","spawnedAt":"x","isRunning":true})");
}

}  // namespace
}  // namespace plax
