#include "process/instance/process_stop.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "process/instance/process_exit.hpp"
#include "process/instance/process_tree_kill.hpp"
#include "run_fixture.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

/// Polls the exit (and with it the stop watchdog) until the run ends; waits on the child
/// between polls. Gives up after about 20 s.
std::optional<int32_t> poll_until_exit(ProcessInstanceHandle& handle) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto instance = handle->lock_ignoring_poison();
    if (!instance->pty_session) return instance->exit_code;
    (void)instance->pty_session->child.wait_for_exit(20ms);
    auto polled = poll_process_exit(*instance);
    EXPECT_TRUE(polled.has_value());
    if (polled && *polled) return *polled;
  }
  ADD_FAILURE() << "the run did not end";
  return std::nullopt;
}

/// Waits until the shell of `handle` has a child: from then on a Ctrl+C reaches the
/// foreground program, not only the shell.
void wait_for_shell_child(ProcessInstanceHandle& handle) {
  const auto pid = static_cast<pid_t>(handle->lock_ignoring_poison()->pid.value_or(0));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto table = platform::read_system_process_table();
    ASSERT_TRUE(table.has_value());
    if (!process_descendants(pid, *table).empty()) return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "the shell started no child";
}

ProcessInstanceHandle start_ready(ProcessLaunchConfig config, std::chrono::milliseconds grace) {
  auto handle = test::start_instance(std::move(config));
  handle->lock_ignoring_poison()->ctrl_c_grace = grace;
  test::pump_output_until(handle, "ready");
  return handle;
}

TEST(ProcessStop, CtrlCEndsAShellCommandWithinItsGrace) {
  // A grace far longer than the test: only the Ctrl+C can end the command.
  auto handle = start_ready(test::shell_config("echo ready; sleep 30"), 600s);
  wait_for_shell_child(handle);
  {
    auto instance = handle->lock_ignoring_poison();
    stop_process_instance(*instance);
    EXPECT_EQ(instance->status, ProcessStatus::Stopping);
    EXPECT_TRUE(instance->ctrl_c_grace_started_at.has_value());
  }
  EXPECT_EQ(poll_until_exit(handle), 128 + 2);
  auto instance = handle->lock_ignoring_poison();
  // Stopping turns any exit code into a plain exit.
  EXPECT_EQ(instance->status, ProcessStatus::Exited);
  EXPECT_FALSE(instance->pid.has_value());
}

TEST(ProcessStop, CommandIgnoringCtrlCIsForcedAfterTheGrace) {
  auto handle =
      start_ready(test::shell_config("trap '' INT; echo ready; while :; do sleep 1; done"), 50ms);
  {
    auto instance = handle->lock_ignoring_poison();
    stop_process_instance(*instance);
    EXPECT_TRUE(instance->ctrl_c_grace_started_at.has_value());
    // A second stop in the grace changes nothing and keeps the writer for the Ctrl+C.
    stop_process_instance(*instance);
    EXPECT_EQ(instance->status, ProcessStatus::Stopping);
    EXPECT_TRUE(instance->ctrl_c_grace_started_at.has_value());
  }
  EXPECT_EQ(poll_until_exit(handle), 128 + 9);
  EXPECT_EQ(handle->lock_ignoring_poison()->status, ProcessStatus::Exited);
}

TEST(ProcessStop, NonCommandsAndCommandsWithoutWriterAreForcedAtOnce) {
  struct Case {
    const char* name;
    ProcessKind kind;
    bool drop_writer;
  };
  const Case cases[] = {
      {"terminal", ProcessKind::Terminal, false},
      {"agent", ProcessKind::Agent, false},
      {"command without writer", ProcessKind::Command, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ctrl+C would not end it: a stop that ends it was forced.
    const std::string script = "trap '' INT; echo ready; while :; do sleep 1; done";
    auto config = test::shell_config(script, c.kind);
    if (c.kind != ProcessKind::Command) {
      config.structured_launch = StructuredLaunch{"/bin/sh", {"-c", script}, std::nullopt};
    }
    auto handle = start_ready(config, 600s);
    {
      auto instance = handle->lock_ignoring_poison();
      if (c.drop_writer) {
        instance->pty_session->writer->writer->shutdown_now();
        instance->pty_session->writer.reset();
      }
      stop_process_instance(*instance);
      EXPECT_EQ(instance->status, ProcessStatus::Stopping);
      EXPECT_FALSE(instance->ctrl_c_grace_started_at.has_value());
    }
    EXPECT_EQ(poll_until_exit(handle), 128 + 9);
    EXPECT_EQ(handle->lock_ignoring_poison()->status, ProcessStatus::Exited);
  }
}

TEST(ProcessStop, EndedRunIsLeftAlone) {
  auto handle = test::start_instance(test::shell_config("exit 4"));
  EXPECT_EQ(poll_until_exit(handle), 4);
  auto instance = handle->lock_ignoring_poison();
  stop_process_instance(*instance);
  EXPECT_EQ(instance->status, ProcessStatus::Failed);
}

}  // namespace
}  // namespace plax
