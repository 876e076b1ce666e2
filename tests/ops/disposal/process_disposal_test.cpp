#include "ops/disposal/process_disposal.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/open_database.hpp"
#include "ops/deletion/ordinary_deletion_op.hpp"
#include "ops/deletion/test_removal_runtime.hpp"
#include "ops/disposal/dispose_or_delete.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

// Agent 1 is the root of a tree with children 2 and 3 (3 a child of 2); all three are
// reserved for a closure under root 1. Process 4, a terminal, runs as a real /bin/sh child.
class ProcessDisposalTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_pid_tracker_connection(tracker, db.path()));
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one');"
        "INSERT INTO processes (id, project_id, name, command, kind, parent_process_id) VALUES "
        "  (1, 1, 'lead', 'a', 'agent', NULL), (2, 1, 'helper', 'a', 'agent', 1),"
        "  (3, 1, 'sub', 'a', 'agent', 2), (4, 1, 'term', 'sh', 'shell', NULL),"
        "  (5, 1, 'kid', 'a', 'agent', 1);"
        "INSERT INTO chat_sessions (id, project_id, process_id, cwd) VALUES "
        "  ('c1', 1, '1', '/'), ('c2', 1, '1:helper', '/'), ('c4', 1, '4', '/');");
  }

  void reserve(const char* policy) {
    db.exec(fmt::format(
        "INSERT INTO process_closures (process_id, root_process_id, descendant_policy) VALUES "
        "  (1, 1, '{0}'), (2, 1, '{0}'), (3, 1, '{0}');",
        policy));
  }

  ClosedAgentTree tree(const char* policy) {
    return ClosedAgentTree{{{1, 1, "lead"}, {2, 1, "helper"}, {3, 1, "sub"}}, 1, policy};
  }

  test::TestDatabase db;
  PidTracker tracker;
  test::TestRemovalRuntime runtime{db.handle(), tracker};
};

TEST_F(ProcessDisposalTest, AClosedTreeLosesItsRowsAndSessionsUnderBothKeys) {
  reserve("close_descendants");
  ASSERT_TRUE(apply_agent_process_closure(db.handle(), tree("close_descendants"),
                                          std::vector<int64_t>{3, 2, 1}));
  EXPECT_EQ(db.text("SELECT group_concat(id) FROM (SELECT id FROM processes ORDER BY id)"), "4,5");
  EXPECT_EQ(db.text("SELECT group_concat(id) FROM chat_sessions"), "c4");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM process_closures"), 0);
}

TEST_F(ProcessDisposalTest, KeptDescendantsAreDetachedFromTheRoot) {
  reserve("keep_descendants");
  ASSERT_TRUE(apply_agent_process_closure(db.handle(), tree("keep_descendants"),
                                          std::vector<int64_t>{3, 2, 1}));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM processes WHERE id = 5 AND parent_process_id IS NULL"),
            1);
}

TEST_F(ProcessDisposalTest, AnOrderOrReservationThatDoesNotMatchChangesNothing) {
  reserve("close_descendants");
  struct Case {
    const char* name;
    std::vector<int64_t> order;
    const char* policy;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"listed twice",
       {3, 3, 2, 1},
       "close_descendants",
       "Validation error: Process closure deletion order does not match the reserved tree"},
      {"one missing",
       {2, 1},
       "close_descendants",
       "Validation error: Process closure deletion order does not match the reserved tree"},
      {"root not last",
       {1, 3, 2},
       "close_descendants",
       "Validation error: Process closure deletion order does not match the reserved tree"},
      {"other policy",
       {3, 2, 1},
       "keep_descendants",
       "Validation error: Process 3 was not reserved for this closure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto applied = apply_agent_process_closure(db.handle(), tree(c.policy), c.order);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().display(), c.error);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM processes"), 5);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM processes WHERE parent_process_id = 1"), 2);
  }
}

TEST_F(ProcessDisposalTest, AStandaloneDisposalStopsTheChildAndDeletesTheRows) {
  auto child = platform::ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", "sleep 30"}});
  ASSERT_TRUE(child);
  const int32_t pid = child->pid();
  runtime.children.emplace(4, std::move(*child));
  runtime.sessions = {{"s4", 4, std::nullopt}, {"s9", 4, 2}};
  db.exec(
      fmt::format("INSERT INTO spawned_processes (id, pid, pgid, project_path, process_name, "
                  "command, process_id) VALUES (1, {0}, {0}, '/p/one', 'term', 'sh', 4)",
                  pid));
  auto admission = runtime.admit_process_close(4);
  ASSERT_TRUE(admission);
  auto disposed = dispose_process_coordination(runtime, 4, true, **admission);
  ASSERT_TRUE(disposed) << disposed.error().display();
  EXPECT_EQ(runtime.stopped, std::vector<int64_t>{4});
  // Only s4 lives nowhere else; s9 is still attached to process 2.
  EXPECT_EQ(runtime.leases_released, std::vector<std::string>{"mcp-s4"});
  EXPECT_EQ(runtime.unbound, std::vector<int64_t>{4});
  EXPECT_EQ(runtime.retired, std::vector<int64_t>{4});
  EXPECT_EQ(db.scalar("SELECT count(*) FROM processes WHERE id = 4"), 0);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM chat_sessions WHERE id = 'c4'"), 0);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM spawned_processes"), 0);
}

TEST_F(ProcessDisposalTest, ALiveSpawnedChildBlocksDisposalAndKeepsTheRows) {
  auto stray = platform::ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", "sleep 30"}});
  ASSERT_TRUE(stray);
  db.exec(
      fmt::format("INSERT INTO spawned_processes (id, pid, pgid, project_path, process_name, "
                  "command, process_id) VALUES (1, {0}, {0}, '/p/one', 'sub', 'sh', 3)",
                  stray->pid()));
  // Not in the process manager: nothing is stopped, the spawned child is still checked.
  auto disposed = dispose_closed_process(runtime, 3);
  ASSERT_FALSE(disposed);
  EXPECT_EQ(disposed.error().display(),
            fmt::format("Failed to reconcile tracked process 3: Process 3 still has live tracked "
                        "PID {}; clean it up from Plax's orphaned-process UI before retrying close",
                        stray->pid()));
  EXPECT_TRUE(runtime.stopped.empty());
  EXPECT_EQ(db.scalar("SELECT count(*) FROM spawned_processes"), 1);
  EXPECT_FALSE(runtime.admission_held(3));
  ASSERT_TRUE(stray->terminate_group_and_reap(std::chrono::milliseconds(500)));
  ASSERT_TRUE(dispose_closed_process(runtime, 3));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM processes WHERE id = 3"), 1);
}

TEST_F(ProcessDisposalTest, RemovalDeletesTerminalsDurablyAndOnlyDisposesOfAgents) {
  ASSERT_TRUE(dispose_or_delete_process(runtime, 4, true));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM processes WHERE id = 4"), 0);
  EXPECT_EQ(runtime.emitted, (std::vector<MutationEffect>{ProcessesClosed{1, {4}}}));
  // An agent without an intent is disposed of standalone: its rows go, no event is queued.
  ASSERT_TRUE(dispose_or_delete_process(runtime, 5, true));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM processes WHERE id = 5"), 0);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM ordinary_process_deletion_intents"), 0);
  EXPECT_EQ(runtime.emitted.size(), 1u);
}

TEST_F(ProcessDisposalTest, AnAgentCannotTakeTheOrdinaryDeletionPath) {
  auto refused = delete_process_op(runtime, 1, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Validation error: Process 1 must use the agent-tree close operation");
  EXPECT_FALSE(runtime.admission_held(1));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM ordinary_process_deletion_intents"), 0);
}

}  // namespace
}  // namespace plax
