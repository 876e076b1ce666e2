#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "db/open_database.hpp"
#include "db/spawned_processes.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;

TEST(CreationIdentity, OnlyTextsThatFormatBackIdenticallyHaveAPreciseIdentity) {
  struct Case {
    std::string text;
    std::optional<uint64_t> file_time;
  };
  const std::vector<Case> cases = {
      {"1970-01-01 00:00:00.000000000", kUnixEpochFileTime},
      {"2025-03-04 05:06:07.123456700",
       kUnixEpochFileTime + 1741064767ULL * 10000000ULL + 1234567ULL},
      {"2025-03-04 05:06:07", std::nullopt},            // legacy insertion time
      {"2025-03-04 05:06:07.12345670", std::nullopt},   // eight fraction digits
      {"2025-03-04 05:06:07.123456789", std::nullopt},  // not whole 100 ns
      {"1969-12-31 23:59:59.999999900", std::nullopt},  // before 1970
      {"2025-02-30 05:06:07.000000000", std::nullopt},  // no such day
      {"2025-03-04 24:00:00.000000000", std::nullopt},
      {"2025-03-04T05:06:07.000000000", std::nullopt},
      {"2025-03-04 05:06:0x.000000000", std::nullopt},
      {"+025-03-04 05:06:07.000000000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_creation_identity(c.text), c.file_time) << c.text;
}

TEST(CreationIdentity, RoundTripsThroughItsText) {
  for (uint64_t file_time :
       std::vector<uint64_t>{kUnixEpochFileTime, kUnixEpochFileTime + 1,
                             kUnixEpochFileTime + 17'000'000'000'000'000ULL + 4'200'000ULL}) {
    auto text = format_creation_identity(file_time);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 29u);
    EXPECT_EQ(parse_creation_identity(*text), file_time) << *text;
  }
}

TEST(PidTrackerErrorText, RecoveryVariantsReadAsTheSystemShowsThem) {
  const std::vector<std::pair<PidTrackerError, std::string>> cases = {
      {PidTrackerError::changed_during_recovery(7),
       "Tracked process 7 changed during recovery; retry cleanup"},
      {PidTrackerError::refused_before_termination("Invalid cleanup PID"),
       "Orphan cleanup refused before termination; tracking retained. Invalid cleanup PID"},
      {PidTrackerError::stopped_after_termination("why"),
       "Orphan cleanup stopped; tracking retained. Some selected processes may already have "
       "terminated. why"},
      {PidTrackerError::claim_not_released(3),
       "Tracked process row 3 could not be claimed for adoption"},
      {PidTrackerError::rows_owned_by_another_host(4, 2),
       "Process 4 still has 2 tracker row(s) owned by another live Plax instance"},
      {PidTrackerError::live_tracked_pid(4, 99),
       "Process 4 still has live tracked PID 99; clean it up from Plax's orphaned-process UI "
       "before retrying close"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

class SpawnedProcessRows : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_pid_tracker_connection(tracker, db.path()));
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one');"
        "INSERT INTO processes (id, project_id, name, command) VALUES (1, 1, 'web', 'npm start');");
  }

  /// Inserts a row directly, as any host sharing the database might have.
  void insert(int64_t id, int64_t pid, std::string_view spawned_at, int64_t owner_pid,
              std::string_view process_id = "1") {
    db.exec(fmt::format(
        "INSERT INTO spawned_processes (id, pid, pgid, project_path, process_name, command, "
        "spawned_at, owner_pid, process_id) VALUES ({}, {}, {}, '/p/one', 'web', 'npm start', "
        "'{}', {}, {})",
        id, pid, pid, spawned_at, owner_pid, process_id));
  }

  std::vector<SpawnedProcessRecord> list(std::optional<std::vector<int64_t>> ids = std::nullopt) {
    auto rows = ids ? list_spawned_processes(tracker, std::span<const int64_t>(*ids))
                    : list_spawned_processes(tracker);
    EXPECT_TRUE(rows) << rows.error().display();
    return rows.value_or(std::vector<SpawnedProcessRecord>{});
  }

  test::TestDatabase db;
  PidTracker tracker;
};

TEST_F(SpawnedProcessRows, ListingReadsEveryColumnNewestFirst) {
  insert(1, 100, "2025-01-01 00:00:00", 0, "NULL");
  insert(2, 200, "2025-01-02 00:00:00.000000000", ::getpid());
  insert(3, 300, "2025-01-02 00:00:00.000000000", 42);
  auto rows = list();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, 2);
  EXPECT_EQ(rows[1].id, 3);
  EXPECT_EQ(rows[2].id, 1);
  EXPECT_EQ(rows[1].pid, 300);
  EXPECT_EQ(rows[1].pgid, 300);
  EXPECT_EQ(rows[1].owner_pid, 42);
  EXPECT_EQ(rows[1].process_id, 1);
  EXPECT_EQ(rows[1].spawned_at, "2025-01-02 00:00:00.000000000");
  EXPECT_EQ(rows[2].process_id, std::nullopt);
  EXPECT_FALSE(rows[0].is_running);
}

TEST_F(SpawnedProcessRows, TargetedListingReadsEachIdOnceInTheUnfilteredOrder) {
  std::string values;
  for (int64_t id = 1; id <= 1001; ++id) {
    values += fmt::format("{}({}, {}, 0, '/p', 'n', 'c', '2025-01-01 00:00:{:02}', 0)",
                          id == 1 ? "" : ",", id, 10000 + id, id % 60);
  }
  db.exec(
      "INSERT INTO spawned_processes (id, pid, pgid, project_path, process_name, command, "
      "spawned_at, owner_pid) VALUES " +
      values);
  std::vector<int64_t> ids;
  for (int64_t id = 1001; id >= 1; --id) ids.push_back(id);
  ids.push_back(5);     // given twice
  ids.push_back(5000);  // absent
  auto targeted = list(ids);
  auto all = list();
  ASSERT_EQ(targeted.size(), 1001u);
  EXPECT_EQ(targeted, all);
  EXPECT_TRUE(list(std::vector<int64_t>{}).empty());
}

TEST_F(SpawnedProcessRows, ExactRemovalIsAllOrNothing) {
  insert(1, 100, "2025-01-01 00:00:00.000000000", 42);
  insert(2, 200, "2025-01-01 00:00:01.000000000", 42);
  auto rows = list();
  ASSERT_EQ(rows.size(), 2u);
  // Another host claims row 1 after it was read.
  db.exec("UPDATE spawned_processes SET owner_pid = 43 WHERE id = 1");
  auto refused = remove_exact_tracker_rows(tracker, rows);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Tracked process 1 changed during recovery; retry cleanup");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM spawned_processes"), 2);

  // A row already gone counts nothing; the rest are removed.
  db.exec("DELETE FROM spawned_processes WHERE id = 1");
  EXPECT_EQ(remove_exact_tracker_rows(tracker, rows), 1);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM spawned_processes"), 0);
  EXPECT_EQ(remove_exact_tracker_rows(tracker, std::span<const SpawnedProcessRecord>{}), 0);
}

TEST_F(SpawnedProcessRows, OnlyThisHostsOwnClaimCanBeReleased) {
  insert(1, 100, "2025-01-01 00:00:00.000000000", ::getpid());
  insert(2, 200, "2025-01-01 00:00:00.000000000", ::getpid() + 1);
  ASSERT_TRUE(release_tracker_claim(tracker, 1, 1, 100));
  EXPECT_EQ(db.scalar("SELECT owner_pid FROM spawned_processes WHERE id = 1"), 0);
  for (auto [row, pid] : {std::pair{1, 100}, {2, 200}, {1, 999}}) {
    auto refused = release_tracker_claim(tracker, row, 1, pid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              fmt::format("Tracked process row {} could not be claimed for adoption", row));
  }
  EXPECT_EQ(db.scalar("SELECT owner_pid FROM spawned_processes WHERE id = 2"), ::getpid() + 1);
}

TEST(SpawnedProcessRowsUninitialised, EveryOperationSaysSo) {
  PidTracker tracker;
  const std::vector<int64_t> ids{1};
  EXPECT_EQ(list_spawned_processes(tracker).error().display(), "PID tracker not initialized");
  EXPECT_EQ(list_spawned_processes(tracker, std::span<const int64_t>(ids)).error().display(),
            "PID tracker not initialized");
  EXPECT_EQ(release_tracker_claim(tracker, 1, 1, 1).error().display(),
            "PID tracker not initialized");
  SpawnedProcessRecord row;
  EXPECT_EQ(remove_exact_tracker_rows(tracker, std::span(&row, 1)).error().display(),
            "PID tracker not initialized");
}

}  // namespace
}  // namespace plax
