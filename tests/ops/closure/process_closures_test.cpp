#include "ops/closure/process_closures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_database.hpp"

namespace plax {
namespace {

// Project 1: agent 10 with agent child 11 (its own agent child 12), a command child 13 with
// an agent 14 below it, and an agent 15 of project 2 that names 11 as its parent. Agent 20
// stands alone; command 30 is no agent.
class ProcessClosuresTest : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/tmp/one'), "
        "(2, 'two', '/tmp/two');"
        "INSERT INTO processes (id, project_id, name, command, kind, parent_process_id) VALUES "
        "(10, 1, 'root', 'claude', 'agent', NULL),"
        "(11, 1, 'child', 'claude', 'universal_agent', 10),"
        "(12, 1, 'grandchild', 'claude', 'agent', 11),"
        "(13, 1, 'build', 'make', 'command', 10),"
        "(14, 1, 'below-command', 'claude', 'agent', 13),"
        "(15, 2, 'elsewhere', 'claude', 'agent', 11),"
        "(20, 1, 'alone', 'claude', 'agent', NULL),"
        "(30, 1, 'server', 'npm start', 'command', NULL);");
  }

  ProcessRuntimeContext runtime() { return ProcessRuntimeContext{db.handle(), manager}; }

  std::expected<AgentProcessTree, ProcessOperationError> load(int64_t root, bool keep,
                                                              int64_t project = 1) {
    return load_agent_process_tree(runtime(), project, root, keep);
  }

  std::string closures() {
    return db.text(
        "SELECT COALESCE(group_concat(process_id || ':' || root_process_id || ':' || "
        "descendant_policy, ' '), '') FROM (SELECT * FROM process_closures ORDER BY process_id)");
  }

  static std::vector<int64_t> ids(const AgentProcessTree& tree) {
    std::vector<int64_t> out;
    for (const ProcessTreeRow& row : tree.processes_to_close) out.push_back(row.id);
    return out;
  }

  test::TestDatabase db;
  ProcessManager manager = new_process_manager();
};

TEST_F(ProcessClosuresTest, ClosingDescendantsReservesTheAgentTreeOfTheRootsProjectOnly) {
  auto tree = load(10, false);
  ASSERT_TRUE(tree) << tree.error().display();
  EXPECT_EQ(ids(*tree), (std::vector<int64_t>{10, 11, 12}));
  EXPECT_EQ(tree->processes_to_close.front(),
            (ProcessTreeRow{10, 1, "root", "agent", std::nullopt}));
  EXPECT_EQ(tree->processes_to_close[1], (ProcessTreeRow{11, 1, "child", "universal_agent", 10}));
  EXPECT_TRUE(tree->kept_descendant_ids.empty());
  EXPECT_EQ(tree->descendant_policy, AgentDescendantClosePolicy::CloseDescendants);
  EXPECT_EQ(closures(), "10:10:close_descendants 11:10:close_descendants 12:10:close_descendants");
  // Their lifecycles are closed: no launch of them is admitted any more.
  auto tables = manager.lifecycle->lock();
  for (int64_t id : {10, 11, 12}) EXPECT_TRUE(tables->closing.contains(id)) << id;
  EXPECT_FALSE(tables->closing.contains(13));
}

TEST_F(ProcessClosuresTest, KeepingDescendantsReservesTheRootAloneAndListsTheKeptOnes) {
  auto tree = load(10, true);
  ASSERT_TRUE(tree) << tree.error().display();
  EXPECT_EQ(ids(*tree), (std::vector<int64_t>{10}));
  EXPECT_EQ(tree->kept_descendant_ids, (std::vector<int64_t>{11, 12}));
  EXPECT_EQ(closures(), "10:10:keep_descendants");
}

TEST_F(ProcessClosuresTest, ALoneAgentIsATreeOfOneWithEitherPolicy) {
  for (bool keep : {false, true}) {
    db.exec("DELETE FROM process_closures");
    auto tree = load(20, keep);
    ASSERT_TRUE(tree) << tree.error().display();
    EXPECT_EQ(ids(*tree), (std::vector<int64_t>{20}));
    EXPECT_TRUE(tree->kept_descendant_ids.empty());
  }
}

TEST_F(ProcessClosuresTest, TheRootsCloseAdmissionLivesAsLongAsTheTree) {
  auto tree = load(10, false);
  ASSERT_TRUE(tree);
  auto again = load(10, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ProcessOperationError::operation_message(
                               "Process 10 already has a close operation in progress"));
  tree = std::unexpected(ProcessOperationError::process_no_longer_exists());
  // Recording the same closure again writes nothing new and succeeds.
  auto repeated = load(10, false);
  ASSERT_TRUE(repeated) << repeated.error().display();
  EXPECT_EQ(closures(), "10:10:close_descendants 11:10:close_descendants 12:10:close_descendants");
}

TEST_F(ProcessClosuresTest, AProcessBelongsToOneClosureAtATime) {
  ASSERT_TRUE(load(10, false));
  // A descendant of the pending closure cannot root a closure of its own.
  auto descendant = load(11, false);
  ASSERT_FALSE(descendant);
  EXPECT_EQ(descendant.error(), ProcessOperationError::operation_failed(
                                    "Validation error: Process 11 is already closing as part of "
                                    "process 10"));
  // Nor may the pending closure switch its policy.
  auto switched = load(10, true);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().display(),
            "Validation error: Process 10 is already closing as part of process 10");
  EXPECT_EQ(closures(), "10:10:close_descendants 11:10:close_descendants 12:10:close_descendants");
  // The refused attempts gave their admissions back.
  EXPECT_TRUE(admit_process_close(manager.lifecycle, 11));
}

TEST_F(ProcessClosuresTest, RefusalsBeforeTheReservationWriteNothingAndAdmitNothing) {
  struct Case {
    int64_t root;
    int64_t project;
    ProcessOperationError error;
  };
  const Case cases[] = {
      {10, 2, ProcessOperationError::process_out_of_scope(10)},
      {30, 1,
       ProcessOperationError::unsupported_for_kind("agent tree close", "agent processes",
                                                   "command")},
      {99, 1, ProcessOperationError::process_no_longer_exists()},
  };
  for (const Case& c : cases) {
    auto tree = load(c.root, false, c.project);
    ASSERT_FALSE(tree) << c.root;
    EXPECT_EQ(tree.error(), c.error) << tree.error().display();
  }
  EXPECT_EQ(closures(), "");
  EXPECT_TRUE(manager.lifecycle->lock()->close_admissions.empty());
  EXPECT_EQ(
      ProcessOperationError::unsupported_for_kind("agent tree close", "agent processes", "command")
          .display(),
      "agent tree close is only supported for agent processes (got 'command')");
}

TEST_F(ProcessClosuresTest, AFailedLifecycleCloseLeavesTheRowsForTheCleanUp) {
  // Lifecycle work of process 11 that does not end.
  manager.lifecycle->lock()->pending_close_starts[11] = 1;
  auto tree = load(10, false);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error(), ProcessOperationError::operation_message(
                              "Process close lifecycle deadline exceeded; close did not "
                              "complete for process IDs [11]"));
  EXPECT_EQ(closures(), "10:10:close_descendants 11:10:close_descendants 12:10:close_descendants");
  EXPECT_TRUE(manager.lifecycle->lock()->close_admissions.empty());
  // Once the work has ended the same call completes without writing anything new.
  manager.lifecycle->lock()->pending_close_starts.clear();
  ASSERT_TRUE(load(10, false));
}

TEST_F(ProcessClosuresTest, ClosureRowsAreReadBackByProcess) {
  ASSERT_TRUE(load(10, true));
  ASSERT_TRUE(load(20, false));
  auto listed = list_process_closure_ids(db.handle());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<int64_t>{10, 20}));
  auto found = with_process_database(db.handle(), [](sqlite::Connection& connection) {
    return lookup_process_closure(connection, 10);
  });
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::pair<int64_t, std::string>{10, "keep_descendants"}));
  auto absent = with_process_database(db.handle(), [](sqlite::Connection& connection) {
    return lookup_process_closure(connection, 11);
  });
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  // The row goes with its process row.
  db.exec("DELETE FROM processes WHERE id = 20");
  EXPECT_EQ(*list_process_closure_ids(db.handle()), (std::vector<int64_t>{10}));
}

TEST_F(ProcessClosuresTest, ListingWithoutAConnectionReportsIt) {
  ProcessDatabase empty;
  auto listed = list_process_closure_ids(empty);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().display(), "Process database not initialized");
}

TEST(AgentDescendantClosePolicy, StoredTextsRoundTrip) {
  for (auto policy : {AgentDescendantClosePolicy::CloseDescendants,
                      AgentDescendantClosePolicy::KeepDescendants}) {
    EXPECT_EQ(parse_agent_descendant_close_policy(agent_descendant_close_policy_text(policy)),
              policy);
  }
  EXPECT_FALSE(parse_agent_descendant_close_policy("Close_Descendants"));
}

}  // namespace
}  // namespace plax
