#include "process/manager/shutdown/shutdown_sweep.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "process/instance/process_kill.hpp"
#include "process/instance/run/run_fixture.hpp"
#include "process/manager/shutdown/exact_sweeps.hpp"
#include "process/manager/shutdown/exit_delivery_shutdown.hpp"
#include "process/manager/shutdown/final_cleanup.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

/// Whether `pid` names a process that has not ended (a zombie has ended).
bool process_alive(uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

/// Waits (without a time limit the test relies on) until `pid` has ended; false if it
/// still runs after a generous while.
bool ended_eventually(uint32_t pid) {
  for (int round = 0; round < 2000 && process_alive(pid); ++round) {
    std::this_thread::sleep_for(5ms);
  }
  return !process_alive(pid);
}

struct ManagedShell {
  ProcessManager manager = new_process_manager();

  /// Starts `script` as process 7 and registers it as the start path would.
  ProcessInstanceHandle start(std::string script, std::string_view ready) {
    ProcessInstanceHandle handle = test::start_instance(test::shell_config(std::move(script)));
    test::pump_output_until(handle, ready);
    manager.registry->insert(handle);
    auto instance = handle->lock();
    EXPECT_TRUE(instance.has_value());
    manager.snapshots->store_process_record(snapshot_live_process(**instance, std::nullopt));
    return handle;
  }
};

std::optional<uint32_t> pid_of(const ProcessInstanceHandle& handle) {
  return handle->lock_ignoring_poison()->pid;
}

TEST(ShutdownSweep, AChildThatIgnoresCtrlCIsGoneAtTheEndAndReported) {
  ManagedShell shell;
  ProcessInstanceHandle handle =
      shell.start("trap '' INT; echo ready; while :; do sleep 1; done", "ready");
  const std::optional<uint32_t> pid = pid_of(handle);
  ASSERT_TRUE(pid.has_value());

  testing::internal::CaptureStderr();
  stop_all(shell.manager);
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(ended_eventually(*pid));
  // The stop did not end it at once: the graceful step reports it with its names and pid.
  EXPECT_NE(log.find(fmt::format("[Shutdown] begin_shutdown_stop_all: sent stop to count=1 "
                                 "[pid={} processId=7 project=\"proj\" process=\"proc\"]",
                                 *pid)),
            std::string::npos)
      << log;
  // Either the grace killed it while the sweep waited, or the force-kill step did.
  const bool exited_while_waiting =
      log.find("[Shutdown] wait_for_all_exit: all processes exited") != std::string::npos;
  const bool killed_by_sweep =
      log.find(fmt::format("[Shutdown] force_kill_remaining: killed count=1 [pid={} processId=7",
                           *pid)) != std::string::npos;
  EXPECT_TRUE(exited_while_waiting || killed_by_sweep) << log;
  // Everything the manager kept for it is released.
  EXPECT_FALSE(shell.manager.registry->get_process_instance(7).has_value());
  EXPECT_FALSE(shell.manager.snapshots->find(7).has_value());
  EXPECT_EQ(shell.manager.control_owners->queue_of(7), nullptr);
  EXPECT_EQ(shell.manager.exits->lock()->state, ExitDeliveryState::Closed);
}

TEST(ShutdownSweep, NoProcessesRunsEveryStepWithEmptyReports) {
  ProcessManager manager = new_process_manager();
  testing::internal::CaptureStderr();
  stop_all(manager);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[Shutdown] stop_all: begin\n"
            "[Shutdown] begin_shutdown_stop_all: sent stop to count=0\n"
            "[Shutdown] wait_for_all_exit: no pending processes at start timeout_ms=5000\n"
            "[Shutdown] stop_all: graceful shutdown completed within 5s\n"
            "[Shutdown] force_kill_remaining: killed count=0\n");
  EXPECT_TRUE(manager.shutting_down->load());

  // A second sweep finds the graceful step done and runs the other steps again.
  testing::internal::CaptureStderr();
  stop_all(manager);
  const std::string again = testing::internal::GetCapturedStderr();
  EXPECT_NE(again.find("[Shutdown] begin_shutdown_stop_all: graceful sweep complete\n"),
            std::string::npos)
      << again;
  EXPECT_EQ(again.find("sent stop to"), std::string::npos) << again;
}

TEST(ExactSweeps, AProcessThatExitsAtItsStopIsPresentedAndNotPending) {
  ManagedShell shell;
  // A terminal is stopped at once: its tree is killed, so it has exited within the deadline.
  ProcessLaunchConfig config = test::shell_config("echo ready; sleep 300", ProcessKind::Terminal);
  ProcessInstanceHandle handle = test::start_instance(config);
  test::pump_output_until(handle, "ready");
  shell.manager.registry->insert(handle);
  shell.manager.snapshots->store_process_record(
      snapshot_live_process(**handle->lock(), std::nullopt));
  const std::optional<uint32_t> pid = pid_of(handle);
  ASSERT_TRUE(pid.has_value());

  testing::internal::CaptureStderr();
  begin_shutdown_stop_all(shell.manager);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[Shutdown] begin_shutdown_stop_all: sent stop to count=0\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(ended_eventually(*pid));
  // The presented exit used up the run's pending delivery.
  EXPECT_TRUE(shell.manager.exits->lock()->pending_deliveries.empty());
  force_kill_remaining(shell.manager);
}

TEST(ExactSweeps, ProcessesWithoutExactControlAreAbandonedAsUnavailable) {
  ProcessManager manager = new_process_manager();
  ProcessSnapshot orphan{.id = 4, .name = "orphan"};
  orphan.pid = 99;
  manager.snapshots->store_process_record(orphan);
  ExactKillSweepResult result = exact_kill_sweep(manager, "shutdown-force-kill");
  ASSERT_EQ(result.abandoned.size(), 1u);
  EXPECT_EQ(result.abandoned[0].project, "<unavailable>");
  EXPECT_EQ(result.abandoned[0].process, "orphan");
  EXPECT_EQ(result.abandoned[0].pid, 99u);
  EXPECT_TRUE(result.killed.empty());
  EXPECT_TRUE(result.cleanup_ids.empty());
}

TEST(ExactSweeps, AClosedExitDeliveryCoordinatorRefusesEveryReservation) {
  ManagedShell shell;
  ProcessInstanceHandle handle = shell.start("echo ready; sleep 300", "ready");
  const std::optional<uint32_t> pid = pid_of(handle);
  ASSERT_TRUE(begin_exit_delivery_shutdown(shell.manager));
  finish_exit_delivery_shutdown(shell.manager);

  testing::internal::CaptureStderr();
  ExactKillSweepResult result = exact_kill_sweep(shell.manager, "shutdown-force-kill");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[Shutdown] Could not reserve exact kill control for process 7: Could not "
                     "complete exact exit for process 7: exit delivery coordinator is shut down"),
            std::string::npos)
      << log;
  ASSERT_EQ(result.abandoned.size(), 1u);
  EXPECT_EQ(result.abandoned[0].project, "proj");
  EXPECT_TRUE(result.presentations.empty());
  EXPECT_TRUE(process_alive(*pid));
  // Left to the caller: kill it the plain way.
  (void)kill_process_instance(**handle->lock(), KillWaitMode::Bounded);
}

TEST(FinalCleanup, AnEmptyListLogsNothingAndAnUnreachableCoordinatorRetainsEverything) {
  ManagedShell shell;
  ProcessInstanceHandle handle = shell.start("echo ready; sleep 300", "ready");
  testing::internal::CaptureStderr();
  final_cleanup(shell.manager, {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const int64_t ids[] = {7};
  {
    auto stuck = shell.manager.lifecycle->lock();
    testing::internal::CaptureStderr();
    final_cleanup(shell.manager, ids);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[Shutdown] final cleanup retained all process resources because "
                     "lifecycle ordering was unavailable"),
            std::string::npos)
      << log;
  EXPECT_TRUE(shell.manager.registry->get_process_instance(7).has_value());
  (void)kill_process_instance(**handle->lock(), KillWaitMode::Bounded);
}

TEST(FinalCleanup, PendingCloseOrderedWorkRetainsAProcessAndAnAbsentOneIsSkipped) {
  ManagedShell shell;
  ProcessInstanceHandle old_run = test::start_instance(test::shell_config("sleep 300"));
  ProcessInstanceHandle new_run = test::start_instance(test::shell_config("sleep 300"));
  shell.manager.registry->insert(new_run);
  // Close-ordered work of process 7 is still pending: it is kept.
  shell.manager.lifecycle->lock()->pending_close_members[7] = 1;
  const int64_t ids[] = {7, 8};
  testing::internal::CaptureStderr();
  final_cleanup(shell.manager, ids);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[Shutdown] final cleanup retained close-ordered lifecycle work after deadline: [7]\n");
  EXPECT_TRUE(shell.manager.lifecycle->lock()->closing.contains(7));
  EXPECT_EQ(shell.manager.registry->get_process_instance(7), new_run);

  // Without the pending work it is released.
  shell.manager.lifecycle->lock()->pending_close_members.clear();
  testing::internal::CaptureStderr();
  final_cleanup(shell.manager, ids);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(shell.manager.registry->get_process_instance(7).has_value());
  for (auto* handle : {&old_run, &new_run}) {
    (void)kill_process_instance(**(*handle)->lock(), KillWaitMode::Bounded);
  }
}

}  // namespace
}  // namespace plax
