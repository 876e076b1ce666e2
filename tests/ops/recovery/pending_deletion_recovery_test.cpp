#include "ops/recovery/pending_deletion_recovery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/open_database.hpp"
#include "ops/deletion/ordinary_deletion_op.hpp"
#include "ops/deletion/ordinary_deletion_steps.hpp"
#include "ops/deletion/test_removal_runtime.hpp"
#include "ops/recovery/project_deletion_retry.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

// The store side of project clean-ups, with a fault per project and per step; completing a
// project removes its intent from the real main database as the store's clean-up does.
class TestCleanups : public ProjectDeletionCleanups {
 public:
  explicit TestCleanups(test::TestDatabase& db) : db_(db) {}

  std::optional<std::string> open_failure;
  std::map<int64_t, std::string> project_failures;
  std::optional<std::string> outbox_failure;
  std::vector<int64_t> quarantined;
  std::vector<std::string> drained_actors;
  int outbox_drains = 0;

  std::expected<std::unique_ptr<ProjectCleanupConnection>, std::string>
  open_agent_channels_connection() override {
    if (open_failure) return std::unexpected(*open_failure);
    return std::make_unique<Connection>(*this);
  }

 private:
  class Connection : public ProjectCleanupConnection {
   public:
    explicit Connection(TestCleanups& owner) : owner_(owner) {}
    std::expected<void, std::string> quarantine_project(int64_t project_id) override {
      if (auto failure = owner_.project_failures.find(project_id);
          failure != owner_.project_failures.end()) {
        return std::unexpected(failure->second);
      }
      owner_.quarantined.push_back(project_id);
      return {};
    }
    std::expected<void, std::string> apply_project_deletion_cleanup(int64_t project_id) override {
      if (auto failure = owner_.project_failures.find(project_id);
          failure != owner_.project_failures.end()) {
        return std::unexpected(failure->second);
      }
      owner_.db_.exec(fmt::format(
          "DELETE FROM project_deletion_cleanup_intents WHERE project_id = {}", project_id));
      return {};
    }
    std::expected<void, std::string> drain_actor_cleanup(const std::string& actor_id) override {
      owner_.drained_actors.push_back(actor_id);
      return {};
    }
    std::expected<void, std::string> drain_actor_cleanup_outbox() override {
      ++owner_.outbox_drains;
      if (owner_.outbox_failure) return std::unexpected(*owner_.outbox_failure);
      return {};
    }

   private:
    TestCleanups& owner_;
  };

  test::TestDatabase& db_;
};

// Project 1 with two command processes, 7 and 8, neither in plax.yml, on a real database
// file; the runtime is replaced by a fresh one to play a restart.
class PendingDeletionRecoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_pid_tracker_connection(tracker, db.path()));
    db.exec(
        fmt::format("INSERT INTO projects (id, name, path) VALUES (1, 'one', '{0}');"
                    "INSERT INTO processes (id, project_id, name, command, kind, in_yml) VALUES "
                    "  (7, 1, 'web', 'npm start', 'command', 0), (8, 1, 'db', 'pg', 'command', 0);",
                    db.dir().path().string()));
  }

  // Records the deletion of `process_id` and stops it before its row step, as a crash would
  // leave it: the intent stays with the earlier steps' flags committed.
  void leave_pending(int64_t process_id) {
    test::TestRemovalRuntime crashed(db.handle(), tracker);
    auto admitted = delete_process_op(crashed, process_id, false);
    ASSERT_TRUE(admitted) << admitted.error().display();
    db.exec(
        "CREATE TRIGGER crash BEFORE DELETE ON processes BEGIN SELECT RAISE(ABORT, 'crash'); "
        "END;");
    std::vector<MutationEffect> effects;
    ASSERT_FALSE(run_ordinary_deletion_steps(crashed, std::move(*admitted), effects));
    db.exec("DROP TRIGGER crash");
    ASSERT_EQ(db.text(fmt::format("SELECT runtime_cleanup_completed || process_row_deleted FROM "
                                  "ordinary_process_deletion_intents WHERE process_id = {}",
                                  process_id)),
              "10");
  }

  test::TestDatabase db;
  PidTracker tracker;
  TestCleanups cleanups{db};
};

TEST_F(PendingDeletionRecoveryTest, NothingPendingGivesZeroCounts) {
  test::TestRemovalRuntime runtime(db.handle(), tracker);
  auto counts = recover_pending_deletions(runtime, cleanups);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (QuarantineCounts{0, 0, 0}));
  auto retried = retry_ordinary_process_deletions(runtime);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(*retried, 0u);
  auto projects = retry_project_deletion_cleanups(runtime, cleanups);
  ASSERT_TRUE(projects) << projects.error();
  EXPECT_EQ(*projects, 0u);
  EXPECT_EQ(cleanups.outbox_drains, 1);
}

TEST_F(PendingDeletionRecoveryTest, AFreshRuntimeQuarantinesAndFinishesWhatACrashLeft) {
  leave_pending(7);
  db.exec(
      "INSERT INTO process_closures (process_id, root_process_id, descendant_policy) "
      "VALUES (8, 8, 'close_descendants');"
      "INSERT INTO project_deletion_cleanup_intents (project_id) VALUES (1);");

  test::TestRemovalRuntime restarted(db.handle(), tracker);
  auto counts = recover_pending_deletions(restarted, cleanups);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (QuarantineCounts{1, 1, 1}));
  // The closure's timers and then the ordinary deletion's, each in its own call.
  EXPECT_EQ(restarted.timers_cancelled_for, (std::vector<int64_t>{8, 7}));
  EXPECT_EQ(cleanups.quarantined, std::vector<int64_t>{1});

  auto finished = retry_ordinary_process_deletions(restarted);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(*finished, 1u);
  EXPECT_EQ(db.text("SELECT group_concat(id) FROM processes"), "8");
  EXPECT_EQ(db.text("SELECT count(*) FROM ordinary_process_deletion_intents"), "0");
  EXPECT_FALSE(restarted.admission_held(7));
  EXPECT_EQ(restarted.emitted, (std::vector<MutationEffect>{ProcessesClosed{1, {7}}}));

  // Running the pass again finds nothing left to do.
  auto again = retry_ordinary_process_deletions(restarted);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

TEST_F(PendingDeletionRecoveryTest, OneFailingDeletionDoesNotHoldUpTheOthers) {
  leave_pending(7);
  leave_pending(8);
  test::TestRemovalRuntime restarted(db.handle(), tracker);
  // Process 8's close is still in progress elsewhere.
  auto busy = restarted.admit_process_close(8);
  ASSERT_TRUE(busy);
  auto pass = retry_ordinary_process_deletions(restarted);
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error(), "process 8: Process 8 already has a close operation in progress");
  EXPECT_EQ(db.text("SELECT group_concat(process_id) FROM ordinary_process_deletion_intents"), "8");
}

TEST_F(PendingDeletionRecoveryTest, AnIntentFinishedBetweenListingAndReloadIsSkipped) {
  leave_pending(7);
  test::TestRemovalRuntime restarted(db.handle(), tracker);
  auto listed = list_ordinary_deletion_intents(db.handle());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  db.exec("DELETE FROM ordinary_process_deletion_intents");
  auto pass = continue_pending_ordinary_deletions(restarted, *listed);
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_EQ(*pass, 0u);
  EXPECT_TRUE(restarted.stopped.empty());
}

TEST_F(PendingDeletionRecoveryTest, EveryFailedQuarantineStepIsLabelledInOrder) {
  leave_pending(7);
  leave_pending(8);
  db.exec(
      "INSERT INTO process_closures (process_id, root_process_id, descendant_policy) "
      "VALUES (8, 8, 'close_descendants');");
  test::TestRemovalRuntime restarted(db.handle(), tracker);
  restarted.timer_failure = "Agent channels are not initialized";
  cleanups.open_failure = "channels offline";
  auto counts = recover_pending_deletions(restarted, cleanups);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error(),
            "agent process closure: Agent channels are not initialized; "
            "ordinary process deletion: process 7: Agent channels are not initialized; "
            "process 8: Agent channels are not initialized; "
            "project deletion: channels offline");
}

TEST_F(PendingDeletionRecoveryTest, ProjectCleanupRetryReportsEachFailureAndKeepsGoing) {
  db.exec(
      "INSERT INTO project_deletion_cleanup_intents (project_id) VALUES (1), (2);"
      "INSERT INTO project_deletion_cleanup_actors (project_id, actor_id) VALUES (1, 'mcp-a');"
      "INSERT INTO project_deletion_cleanup_actor_blockers (project_id, actor_id, "
      "  blocking_process_id) VALUES (1, 'mcp-a', 8);");
  test::TestRemovalRuntime runtime(db.handle(), tracker);
  cleanups.project_failures[1] = "locked";
  cleanups.outbox_failure = "outbox busy";

  auto quarantine = recover_pending_deletions(runtime, cleanups);
  ASSERT_FALSE(quarantine);
  EXPECT_EQ(quarantine.error(), "project deletion: project 1: locked");
  EXPECT_EQ(cleanups.quarantined, std::vector<int64_t>{2});
  EXPECT_EQ(cleanups.drained_actors, std::vector<std::string>{"mcp-a"});

  auto pass = retry_project_deletion_cleanups(runtime, cleanups);
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error(), "project 1: locked; actor cleanup outbox: outbox busy");
  EXPECT_EQ(db.text("SELECT group_concat(project_id) FROM project_deletion_cleanup_intents"), "1");

  cleanups.open_failure = "channels offline";
  auto unreachable = retry_project_deletion_cleanups(runtime, cleanups);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "channels offline");
  EXPECT_EQ(cleanups.outbox_drains, 1);
}

}  // namespace
}  // namespace plax
