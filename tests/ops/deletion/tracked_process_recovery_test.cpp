#include "ops/deletion/tracked_process_recovery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/open_database.hpp"
#include "platform/child_process.hpp"
#include "process/pty/pid_tracker/launch_identity_capture.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

constexpr uint64_t kTicksPerSecond = 10'000'000ULL;

// Stamps whose fraction ends in zeros are what Linux start times give (10 ms clock ticks):
// they are read back like any other canonical stamp.
TEST(TrackedProcessRecovery, StampsOfWholeMillisecondsAreCanonical) {
  constexpr uint64_t kEpoch = 116444736000000000ULL;
  // 2024-05-01 10:00:00 UTC.
  constexpr uint64_t kSecond = kEpoch + 1714557600ULL * kTicksPerSecond;
  struct Case {
    std::string stamp;
    std::optional<uint64_t> file_time;
  };
  const std::vector<Case> cases = {
      {"2024-05-01 10:00:00.123456700", kSecond + 1234567},
      {"2024-05-01 10:00:00.123456000", kSecond + 1234560},
      {"2024-05-01 10:00:00.120000000", kSecond + 1200000},
      {"2024-05-01 10:00:00.000000000", kSecond},
      {"2024-05-01 10:00:00.123456789", std::nullopt},
      {"2024-05-01 10:00:00.1234567", std::nullopt},
      {"2024-05-01 10:00:00.123", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_creation_identity(c.stamp), c.file_time) << c.stamp;
  }
}

// A real /bin/sh child is recorded under its pid three times: with its own start time, with
// a start time one second later (the pid as another process would reuse it) and with a
// legacy stamp that has no precise time.
class TrackedProcessRecoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    auto child = platform::ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", "sleep 30"}});
    ASSERT_TRUE(child) << child.error().message;
    shell.emplace(std::move(*child));
    auto identity = capture_launch_identity(shell->pid());
    ASSERT_TRUE(identity);
    created = identity->creation_file_time;
    ASSERT_TRUE(install_pid_tracker_connection(tracker, db.path()));
  }

  void TearDown() override {
    if (shell) (void)shell->terminate_group_and_reap(std::chrono::milliseconds(500));
  }

  void record(int64_t id, const std::string& stamp) {
    db.exec(fmt::format(
        "INSERT INTO spawned_processes (id, pid, pgid, project_path, process_name, command, "
        "spawned_at, owner_pid) VALUES ({}, {}, {}, '/p', 'web', 'sleep 30', '{}', 0)",
        id, shell->pid(), shell->pid(), stamp));
  }

  std::vector<std::pair<int64_t, bool>> judged(std::vector<int64_t> ids) {
    auto rows = list_tracked_spawned_processes(tracker, ids);
    EXPECT_TRUE(rows) << rows.error().display();
    std::vector<std::pair<int64_t, bool>> result;
    for (const auto& row : rows.value_or(std::vector<SpawnedProcessRecord>{})) {
      result.emplace_back(row.id, row.is_running);
    }
    return result;
  }

  test::TestDatabase db;
  PidTracker tracker;
  std::optional<platform::ChildProcess> shell;
  uint64_t created = 0;
};

TEST_F(TrackedProcessRecoveryTest, AReusedPidWithAnotherStartTimeIsNotOurChild) {
  auto own = format_creation_identity(created);
  auto later = format_creation_identity(created + kTicksPerSecond);
  ASSERT_TRUE(own && later);
  // The recorded stamp of a Linux child ends in zeros and still reads back exactly.
  EXPECT_EQ(parse_creation_identity(*own), created);
  record(1, *own);
  record(2, *later);
  record(3, "2020-01-01 00:00:00");
  record(4, own->substr(0, 20) + "999999900");  // the same second, another fraction

  // Newest stamp first; the legacy stamp sorts last.
  EXPECT_EQ(judged({1, 2, 3, 4}),
            (std::vector<std::pair<int64_t, bool>>{{2, false}, {4, true}, {1, true}, {3, true}}));

  ASSERT_TRUE(shell->terminate_group_and_reap(std::chrono::milliseconds(500)));
  shell.reset();
  EXPECT_EQ(judged({1, 3}), (std::vector<std::pair<int64_t, bool>>{{1, false}, {3, false}}));
}

TEST_F(TrackedProcessRecoveryTest, RowsOfAnotherLiveHostAreLeftOut) {
  auto own = format_creation_identity(created);
  ASSERT_TRUE(own);
  record(1, *own);
  // The shell itself stands in for another live host.
  db.exec(fmt::format("UPDATE spawned_processes SET owner_pid = {} WHERE id = 1", shell->pid()));
  EXPECT_TRUE(judged({1}).empty());
}

}  // namespace
}  // namespace plax
