#include "process/instance/process_kill.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <thread>

#include "blocking_command/blocking_command.hpp"
#include "platform/pidfd_process.hpp"
#include "platform/proc_process_table.hpp"
#include "process/instance/pty_reaper.hpp"
#include "run_fixture.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

/// The number printed after `label=` in `output`.
pid_t printed_pid(const std::string& output, std::string_view label) {
  const auto at = output.find(label);
  if (at == std::string::npos) return 0;
  return static_cast<pid_t>(std::stol(output.substr(at + label.size())));
}

/// Waits (bounded, about 20 s) until `pid` no longer exists, not even as a zombie.
bool wait_until_reaped(pid_t pid) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (!platform::read_proc_stat(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ProcessKill, KillsTheTreeWithAGrandchildThatLeftTheGroup) {
  for (KillWaitMode mode : {KillWaitMode::HandOff, KillWaitMode::Bounded}) {
    SCOPED_TRACE(mode == KillWaitMode::HandOff ? "hand-off" : "bounded");
    auto handle =
        test::start_instance(test::shell_config("setsid sleep 300 & echo \"escaped=$!.\"; wait"));
    const std::string output = test::pump_output_until(handle, ".");
    const pid_t escaped = printed_pid(output, "escaped=");
    ASSERT_GT(escaped, 0) << output;
    auto grandchild = platform::PidfdProcess::open(escaped);
    ASSERT_TRUE(grandchild.has_value());

    auto instance = handle->lock_ignoring_poison();
    const auto shell = static_cast<int32_t>(*instance->pid);
    // Wait until setsid(2) has run: from then on the group kill alone would miss it.
    for (int attempt = 0; attempt < 2000; ++attempt) {
      auto stat = platform::read_proc_stat(escaped);
      ASSERT_TRUE(stat.has_value());
      if (stat->process_group != shell) break;
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(platform::read_proc_stat(escaped)->process_group, shell);

    const bool gone = kill_process_instance(*instance, mode);
    EXPECT_EQ(gone, mode == KillWaitMode::Bounded);
    EXPECT_EQ(instance->status, ProcessStatus::Stopped);
    EXPECT_FALSE(instance->pty_session.has_value());
    EXPECT_FALSE(instance->pid.has_value());
    EXPECT_FALSE(instance->started_at.has_value());
    ASSERT_NE(instance->retained_writer, nullptr);
    EXPECT_EQ(instance->retained_writer->writer->state(), PtyWriterState::Retired);
    EXPECT_EQ(grandchild->wait_for_exit(std::chrono::steady_clock::now() + 20s), true);
    EXPECT_TRUE(wait_until_reaped(shell));
  }
}

TEST(ProcessKill, InstancesWithoutAnOwnedChild) {
  struct Case {
    const char* name;
    bool adopted;
    std::optional<uint32_t> pid;
    bool gone;
    ProcessStatus status_after;
  };
  const Case cases[] = {
      {"adopted with pid is refused", true, 4242, false, ProcessStatus::Running},
      {"adopted without pid", true, std::nullopt, true, ProcessStatus::Running},
      {"no pid, no session", false, std::nullopt, true, ProcessStatus::Stopped},
      {"pid without session", false, 4242, false, ProcessStatus::Stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessInstance instance = new_process_instance(test::shell_config("sleep 1"));
    instance.is_adopted = c.adopted;
    instance.pid = c.pid;
    instance.status = ProcessStatus::Running;
    EXPECT_EQ(kill_process_instance(instance, KillWaitMode::HandOff), c.gone);
    EXPECT_EQ(instance.status, c.status_after);
    EXPECT_EQ(instance.pid.has_value(), c.adopted && c.pid.has_value());
  }
}

TEST(ProcessKill, ReaperLeavesABlockingRunnersChildAlone) {
  ASSERT_TRUE(ensure_pty_reaper_coordinator().has_value());
  PreparedCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", "sleep 0.3; exit 7"};
  auto runner = std::async(std::launch::async, [&] { return spawn_blocking_command(command, 30); });

  // While the runner waits, children go through the reaper, some still running.
  std::vector<pid_t> handed;
  for (int i = 0; i < 4; ++i) {
    auto handle = test::start_instance(test::shell_config("trap '' INT TERM; sleep 300"));
    auto instance = handle->lock_ignoring_poison();
    handed.push_back(static_cast<pid_t>(*instance->pid));
    std::optional<PtySession> session = std::exchange(instance->pty_session, std::nullopt);
    hand_to_pty_reaper(instance->process_id, std::move(session->child));
    clear_run_child(*instance);
  }

  BlockingCommandResult result = runner.get();
  ASSERT_NE(result.output(), nullptr);
  EXPECT_EQ(result.output()->exit_code, 7u);
  for (pid_t pid : handed) EXPECT_TRUE(wait_until_reaped(pid)) << pid;
}

TEST(ProcessKill, BoundedKillOfAnEndedChildNeedsNoReaper) {
  auto handle = test::start_instance(test::shell_config("exit 0"));
  auto instance = handle->lock_ignoring_poison();
  ASSERT_TRUE(instance->pty_session->child.wait_for_exit(-1ms).has_value());
  EXPECT_TRUE(kill_process_instance(*instance, KillWaitMode::Bounded));
  EXPECT_EQ(instance->status, ProcessStatus::Stopped);
}

}  // namespace
}  // namespace plax
