#include "ops/shutdown_wait/pending_exit_pass.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/open_database.hpp"
#include "db/spawned_processes.hpp"
#include "process/instance/process_kill.hpp"
#include "process/instance/run/run_fixture.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string describe(const std::vector<PendingProcess>& pending) {
  std::string out;
  for (const PendingProcess& entry : pending) {
    out += entry.project + "/" + entry.process + "/" + std::to_string(entry.process_id) +
           (entry.pid ? "/pid" : "/-") + " ";
  }
  return out;
}

class PendingExitPassTest : public testing::Test {
 protected:
  void TearDown() override {
    for (ProcessInstanceHandle& handle : started) {
      auto instance = handle->lock_ignoring_poison();
      if (instance->pid) kill_process_instance(*instance, KillWaitMode::Bounded);
    }
  }

  /// Registers a running shell as `process_id` of project `label`, named `name`.
  ProcessInstanceHandle start(int64_t process_id, std::string label, std::string name,
                              std::string script = "echo ready; sleep 300") {
    ProcessLaunchConfig config = test::shell_config(std::move(script));
    config.process_id = process_id;
    config.project_name = std::move(label);
    config.name = std::move(name);
    ProcessInstanceHandle handle = test::start_instance(std::move(config));
    test::pump_output_until(handle, "ready");
    manager.registry->insert(handle);
    manager.snapshots->store_process_record(snapshot_live_process(**handle->lock(), std::nullopt));
    started.push_back(handle);
    return handle;
  }

  std::vector<PendingProcess> collect(Clock::time_point deadline) {
    return exit_wait::collect_pending_processes(manager, deadline);
  }

  /// Waits (bounded by rounds, not asserted on time) until a pass leaves out `process_id`.
  std::vector<PendingProcess> collect_until_gone(int64_t process_id) {
    std::vector<PendingProcess> pending;
    for (int round = 0; round < 400; ++round) {
      pending = collect(Clock::now() + 1s);
      if (std::none_of(pending.begin(), pending.end(),
                       [&](const PendingProcess& p) { return p.process_id == process_id; })) {
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    return pending;
  }

  ProcessManager manager = new_process_manager();
  std::vector<ProcessInstanceHandle> started;
};

TEST_F(PendingExitPassTest, NothingToWaitForGivesAnEmptyList) {
  EXPECT_TRUE(collect(Clock::now() + 1s).empty());
}

TEST_F(PendingExitPassTest, RunningProcessesAreSortedByLabelThenNameThenId) {
  start(3, "Beta", "x");
  start(2, "alpha", "x");
  start(1, "Beta", "x");
  start(4, "7up", "x");
  // Known to the manager, but without a control owner: pending whatever it does.
  manager.snapshots->store_process_record(ProcessSnapshot{.id = 9, .pid = 12, .name = "a"});
  const std::vector<PendingProcess> pending = collect(Clock::now() + 1s);
  EXPECT_EQ(describe(pending),
            "7up/x/4/pid <unavailable>/a/9/pid Beta/x/1/pid Beta/x/3/pid alpha/x/2/pid ");
}

TEST_F(PendingExitPassTest, APassedDeadlineLeavesEveryOwnedProcessPendingAsTheTableKnowsIt) {
  start(5, "proj", "web");
  manager.snapshots->remove_process_snapshot(5);
  manager.snapshots->store_process_record(ProcessSnapshot{.id = 5, .pid = 77, .name = "stored"});
  const std::vector<PendingProcess> pending = collect(Clock::now() - 1s);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].project, "proj");
  EXPECT_EQ(pending[0].process, "stored");
  EXPECT_EQ(pending[0].pid, 77u);
  // Without a table record the names are unknown.
  manager.snapshots->remove_process_snapshot(5);
  EXPECT_EQ(describe(collect(Clock::now() - 1s)), "<unavailable>/<unavailable>/5/- ");
}

TEST_F(PendingExitPassTest, AnExitedProcessDropsOutAndItsTrackedRowsAreForgotten) {
  test::TestDatabase db;
  manager.pid_tracker = std::make_shared<PidTracker>();
  auto connection = open_main_database(db.path());
  ASSERT_TRUE(connection);
  ASSERT_TRUE(manager.pid_tracker->install_connection(std::move(*connection)));

  ProcessInstanceHandle ending = start(6, "proj", "once");
  ProcessInstanceHandle running = start(8, "proj", "server");
  const uint32_t ending_pid = *ending->lock_ignoring_poison()->pid;
  const uint32_t running_pid = *running->lock_ignoring_poison()->pid;
  const std::string owner = std::to_string(spawned_process_owner_pid());
  db.exec(
      "INSERT INTO spawned_processes (pid, pgid, project_path, process_name, command, "
      "owner_pid) VALUES (" +
      std::to_string(ending_pid) + ", " + std::to_string(ending_pid) + ", '/p', 'once', 'x', " +
      owner + "), (" + std::to_string(running_pid) + ", " + std::to_string(running_pid) +
      ", '/p', 'server', 'x', " + owner + ")");

  EXPECT_EQ(describe(collect(Clock::now() + 1s)), "proj/once/6/pid proj/server/8/pid ");
  kill_process_instance(*ending->lock_ignoring_poison(), KillWaitMode::Bounded);
  const std::vector<PendingProcess> pending = collect_until_gone(6);
  EXPECT_EQ(describe(pending), "proj/server/8/pid ");
  EXPECT_EQ(db.text("SELECT group_concat(process_name) FROM spawned_processes"), "server");
}

TEST_F(PendingExitPassTest, WithoutAPidTrackerExitedProcessesStillDropOut) {
  ProcessInstanceHandle ending = start(6, "proj", "once");
  kill_process_instance(*ending->lock_ignoring_poison(), KillWaitMode::Bounded);
  EXPECT_EQ(describe(collect_until_gone(6)), "");
}

}  // namespace
}  // namespace plax
