#include "ops/exact_control/exact_process_control.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "process/instance/process_kill.hpp"
#include "process/instance/run/run_fixture.hpp"
#include "process/manager/process_operation_lock.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kIgnoresCtrlC = "trap '' INT; echo ready; while :; do sleep 1; done";

/// Whether `pid` names a process that has not ended (a zombie has ended).
bool process_alive(uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

/// Waits until `pid` has ended; false if it still runs after a generous while.
bool ended_eventually(uint32_t pid) {
  for (int round = 0; round < 2000 && process_alive(pid); ++round) std::this_thread::sleep_for(5ms);
  return !process_alive(pid);
}

class ExactProcessControlTest : public testing::Test {
 protected:
  void TearDown() override {
    // Whatever a test left running is killed here, not by the next test.
    for (ProcessInstanceHandle& handle : started) {
      auto instance = handle->lock_ignoring_poison();
      instance->is_adopted = false;
      if (instance->pid) kill_process_instance(*instance, KillWaitMode::Bounded);
    }
  }

  /// Starts `script` as process 7 and registers it without a control owner. A terminal runs
  /// its program without a shell, so its script goes through a file.
  ProcessInstanceHandle start(std::string_view script, ProcessKind kind = ProcessKind::Command) {
    std::string command(script);
    if (kind != ProcessKind::Command) {
      const auto path = scripts.path() / ("script-" + std::to_string(started.size()) + ".sh");
      std::ofstream(path) << script << "\n";
      command = "/bin/sh " + path.string();
    }
    ProcessInstanceHandle handle = test::start_instance(test::shell_config(command, kind));
    test::pump_output_until(handle, "ready");
    manager.registry->insert(handle);
    started.push_back(handle);
    return handle;
  }

  static uint32_t pid_of(const ProcessInstanceHandle& handle) {
    return handle->lock_ignoring_poison()->pid.value_or(0);
  }

  std::expected<ExactControlAnswer, AppError> submit(const ProcessInstanceHandle& handle,
                                                     ProcessControlKind action,
                                                     Clock::time_point deadline) {
    return exact_process_control_submit(manager, 7, handle, action, deadline);
  }

  test::TempDir scripts;
  ProcessManager manager = new_process_manager();
  std::vector<ProcessInstanceHandle> started;
};

TEST_F(ExactProcessControlTest, AChildIgnoringCtrlCIsKilledOnceTheObservationEnds) {
  ProcessInstanceHandle handle = start(kIgnoresCtrlC);
  const uint32_t pid = pid_of(handle);
  ASSERT_NE(pid, 0u);
  auto stopped = exact_process_control(manager, 7);
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_EQ(stopped->kill_reason, "manager-stop-forced-kill");
  EXPECT_NE(stopped->completion, ExactExitOutcome::RolledBack);
  EXPECT_TRUE(ended_eventually(pid));
  // The operation lock and every exact-control reservation were given back.
  EXPECT_FALSE(manager.lifecycle->lock()->operation_holders.contains(7));
  EXPECT_FALSE(manager.exact_controls->entries.contains(7));
}

TEST_F(ExactProcessControlTest, ACommandEndedByItsCtrlCIsCompletedWithoutAKill) {
  ProcessInstanceHandle handle = start("echo ready; sleep 300");
  const uint32_t pid = pid_of(handle);
  auto stopped = exact_process_control(manager, 7);
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_EQ(stopped->kill_reason, std::nullopt);
  EXPECT_TRUE(ended_eventually(pid));
}

TEST_F(ExactProcessControlTest, ATerminalStoppedAtOnceNeedsNoKill) {
  ProcessInstanceHandle handle = start(kIgnoresCtrlC, ProcessKind::Terminal);
  const uint32_t pid = pid_of(handle);
  auto stopped = exact_process_control(manager, 7);
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_EQ(stopped->kill_reason, std::nullopt);
  EXPECT_TRUE(ended_eventually(pid));
}

TEST_F(ExactProcessControlTest, AnOperationWaitingWithInterruptCutsTheObservationShort) {
  ProcessInstanceHandle handle = start(kIgnoresCtrlC);
  const uint32_t pid = pid_of(handle);
  std::expected<ExactStopResult, AppError> stopped = std::unexpected(AppError::Other{"not run"});
  std::thread stopper([&] { stopped = exact_process_control(manager, 7); });
  while (!manager.lifecycle->lock()->operation_holders.contains(7)) std::this_thread::yield();
  {
    // A preempting kill waits for the lock, raising the holder's interrupt flag.
    ProcessOperationGuard preempting =
        acquire_process_operation_lock(manager.lifecycle, 7, /*preempt=*/true);
  }
  stopper.join();
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_EQ(stopped->kill_reason, "manager-kill");
  EXPECT_TRUE(ended_eventually(pid));
}

TEST_F(ExactProcessControlTest, AClosingProcessIsStoppedOnlyUnderItsClosuresAuthority) {
  ProcessInstanceHandle handle = start("echo ready; sleep 300");
  const uint32_t pid = pid_of(handle);
  manager.lifecycle->lock()->closing.insert(7);
  auto refused = exact_process_control(manager, 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Process 7 is closing; refusing unrelated manager exit delivery");
  EXPECT_TRUE(process_alive(pid));
  // Another root's admission is no authority over it either once released.
  auto root = admit_process_close(manager.lifecycle, 5);
  ASSERT_TRUE(root);
  ProcessCloseAdmission stale(manager.lifecycle, 6, 999);
  EXPECT_FALSE(exact_process_control(manager, 7, &stale));
  auto stopped = exact_process_control(manager, 7, &*root);
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_TRUE(ended_eventually(pid));
}

TEST_F(ExactProcessControlTest, AProcessTheManagerDoesNotKnowIsReportedAsItIs) {
  auto stopped = exact_process_control(manager, 7);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), manager.registry->get_process(7).error().display());
}

TEST_F(ExactProcessControlTest, AMissingOwnerOfTheCurrentInstanceIsStartedAgain) {
  ProcessInstanceHandle handle = start(kIgnoresCtrlC);
  ASSERT_EQ(manager.control_owners->queue_of(7), nullptr);
  auto observed = submit(handle, ProcessControlKind::Observe, Clock::now() + 4s);
  ASSERT_TRUE(observed) << observed.error().display();
  ASSERT_TRUE(observed->has_value());
  EXPECT_EQ((*observed)->pid_after_poll, pid_of(handle));
  EXPECT_FALSE((*observed)->not_running);
  EXPECT_EQ(manager.control_owners->label_of(7), "proj");
}

TEST_F(ExactProcessControlTest, AReplacedInstanceCannotBeRepairedAndTheNewOneIsUntouched) {
  ProcessInstanceHandle old_handle = start(kIgnoresCtrlC);
  ProcessInstanceHandle newer = start(kIgnoresCtrlC);
  for (ProcessControlKind action : {ProcessControlKind::Observe, ProcessControlKind::Kill}) {
    auto refused = submit(old_handle, action, Clock::now() + 4s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              fmt::format("Exact process control cannot be repaired for stale or unavailable "
                          "process 7 during {}",
                          process_control_kind_name(action)));
  }
  EXPECT_EQ(manager.control_owners->queue_of(7), nullptr);
  EXPECT_TRUE(process_alive(pid_of(newer)));
  EXPECT_TRUE(process_alive(pid_of(old_handle)));
}

TEST_F(ExactProcessControlTest, AFullQueueRefusesAtOnce) {
  ProcessInstanceHandle handle = start(kIgnoresCtrlC);
  ASSERT_TRUE(submit(handle, ProcessControlKind::Observe, Clock::now() + 4s));
  std::optional<AppError> refusal;
  int accepted = 0;
  {
    // The owner blocks on the instance lock with at most one request taken out.
    auto held = handle->lock();
    for (int attempt = 0; attempt < 6 && !refusal; ++attempt) {
      auto answer = submit(handle, ProcessControlKind::Observe, Clock::now());
      if (answer) {
        EXPECT_FALSE(answer->has_value());
        ++accepted;
      } else {
        refusal = answer.error();
      }
    }
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->display(), "Exact process control queue is busy for process 7 during observe");
  EXPECT_GE(accepted, 4);
  EXPECT_LE(accepted, 5);
}

TEST_F(ExactProcessControlTest, ARequestPastItsDeadlineIsStillCarriedOut) {
  ProcessInstanceHandle handle = start("echo ready; sleep 300", ProcessKind::Terminal);
  const uint32_t pid = pid_of(handle);
  ASSERT_TRUE(submit(handle, ProcessControlKind::Observe, Clock::now() + 4s));
  {
    auto held = handle->lock();
    auto answer = submit(handle, ProcessControlKind::Stop, Clock::now() - 1s);
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_FALSE(answer->has_value());
  }
  EXPECT_TRUE(ended_eventually(pid));
}

TEST_F(ExactProcessControlTest, AnAdoptedProcessMayBeObservedButNeitherStoppedNorKilled) {
  ProcessInstanceHandle handle = start(kIgnoresCtrlC);
  handle->lock_ignoring_poison()->is_adopted = true;
  ASSERT_TRUE(submit(handle, ProcessControlKind::Observe, Clock::now() + 4s));
  auto stop = submit(handle, ProcessControlKind::Stop, Clock::now() + 4s);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().display(),
            "Exact process control refused process 7 during stop because an adopted PID without "
            "an authoritative OS handle may have been recycled");
  auto kill = submit_exact_kill(manager, 7, handle, Clock::now() + 4s);
  ASSERT_FALSE(kill);
  EXPECT_EQ(kill.error().display(),
            "Exact process control refused process 7 during kill because an adopted PID without "
            "an authoritative OS handle may have been recycled");
  EXPECT_TRUE(process_alive(pid_of(handle)));
}

}  // namespace
}  // namespace plax
