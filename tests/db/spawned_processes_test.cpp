#include "db/spawned_processes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/open_database.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;

class SpawnedProcesses : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_pid_tracker_connection(tracker, db.path()));
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one'), (2, 'two', '/p/two');"
        "INSERT INTO processes (id, project_id, name, command) VALUES "
        "(1, 1, 'web', 'npm start'), (2, 1, 'closing', 'x'), (3, 1, 'deleting', 'y'),"
        "(4, 2, 'doomed', 'z');");
  }

  SpawnedProcessRegistration record(int64_t process_id, int64_t pid) {
    SpawnedProcessRegistration r;
    r.process_id = process_id;
    r.pid = pid;
    r.pgid = pid;
    r.project_path = "/p/one";
    r.process_name = "web";
    r.command = "npm start";
    return r;
  }

  test::TestDatabase db;
  PidTracker tracker;
};

TEST(SpawnedAt, FileTimesBecomeUtcTextWithNanoseconds) {
  struct Case {
    uint64_t file_time;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {kUnixEpochFileTime, "1970-01-01 00:00:00.000000000"},
      // 2025-03-04 05:06:07 plus 0.1234567 s.
      {kUnixEpochFileTime + 1741064767ULL * 10000000ULL + 1234567ULL,
       "2025-03-04 05:06:07.123456700"},
      {kUnixEpochFileTime - 1, std::nullopt},
      {0, std::nullopt},
      {UINT64_MAX, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_creation_identity(c.file_time), c.expected) << c.file_time;
  }
}

TEST_F(SpawnedProcesses, RegistrationRecordsOwnerAndLaunchTime) {
  SpawnedProcessRegistration launched = record(1, 4242);
  launched.launch_identity = LaunchIdentity{4242, kUnixEpochFileTime + 86400ULL * 10000000ULL};
  ASSERT_TRUE(record_spawned_process(tracker, launched));
  EXPECT_EQ(db.text("SELECT spawned_at FROM spawned_processes WHERE pid = 4242"),
            "1970-01-02 00:00:00.000000000");
  EXPECT_EQ(db.scalar("SELECT owner_pid FROM spawned_processes WHERE pid = 4242"), ::getpid());
  EXPECT_EQ(db.scalar("SELECT recovery_identity IS NULL FROM spawned_processes"), 1);

  SpawnedProcessRegistration without_time = record(1, 4243);
  without_time.pgid.reset();
  without_time.launch_identity = LaunchIdentity{4243, 0};
  ASSERT_TRUE(record_spawned_process(tracker, without_time));
  // The column default: SQLite's current time to the second.
  EXPECT_EQ(db.text("SELECT spawned_at FROM spawned_processes WHERE pid = 4243").size(), 19u);
  EXPECT_EQ(db.scalar("SELECT pgid IS NULL FROM spawned_processes WHERE pid = 4243"), 1);
}

TEST_F(SpawnedProcesses, LaunchesOfClosingOrDeletedProcessesAreNotAdmitted) {
  db.exec(
      "INSERT INTO process_closures (process_id, root_process_id, descendant_policy) "
      "VALUES (2, 2, 'close_descendants');"
      "INSERT INTO ordinary_process_deletion_intents (process_id, project_id, project_path, "
      "process_name, process_kind, in_yml, remove_from_yml, yml_removed) "
      "VALUES (3, 1, '/p/one', 'deleting', 'command', 0, 0, 1);"
      "INSERT INTO project_deletion_cleanup_intents (project_id) VALUES (2);");
  for (int64_t process_id : {2, 3, 4, 99}) {
    auto refused = record_spawned_process(tracker, record(process_id, 5000 + process_id));
    ASSERT_FALSE(refused) << process_id;
    EXPECT_EQ(refused.error().display(),
              fmt::format("Process {} launch was not admitted because its row is missing or "
                          "durable deletion has begun",
                          process_id));
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM spawned_processes"), 0);
}

TEST_F(SpawnedProcesses, IdentityMismatchIsRefusedBeforeTheTrackerIsConsulted) {
  PidTracker uninitialised;
  SpawnedProcessRegistration mismatched = record(1, 10);
  mismatched.launch_identity = LaunchIdentity{11, kUnixEpochFileTime};
  auto refused = record_spawned_process(uninitialised, mismatched);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Process PID 10 no longer matches its captured launch identity; registration refused");

  auto not_ready = record_spawned_process(uninitialised, record(1, 10));
  ASSERT_FALSE(not_ready);
  EXPECT_EQ(not_ready.error().display(), "PID tracker not initialized");
  auto untrack = untrack_spawned_pid(uninitialised, 10);
  ASSERT_FALSE(untrack);
  EXPECT_EQ(untrack.error().display(), "PID tracker not initialized");
}

TEST_F(SpawnedProcesses, UntrackingRemovesOnlyThisHostsRowsOfThePid) {
  ASSERT_TRUE(record_spawned_process(tracker, record(1, 777)));
  ASSERT_TRUE(record_spawned_process(tracker, record(1, 777)));  // a reused pid
  ASSERT_TRUE(record_spawned_process(tracker, record(1, 778)));
  // The same pid recorded by another host sharing the database.
  auto foreign = tracker.with_connection([&](sqlite::Connection& connection) {
    return record_spawned_process(connection, record(1, 777), ::getpid() + 1);
  });
  ASSERT_TRUE(foreign);

  ASSERT_TRUE(untrack_spawned_pid(tracker, 777));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM spawned_processes WHERE pid = 777"), 1);
  EXPECT_EQ(db.scalar(fmt::format("SELECT owner_pid FROM spawned_processes WHERE pid = 777")),
            ::getpid() + 1);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM spawned_processes WHERE pid = 778"), 1);
}

}  // namespace
}  // namespace plax
