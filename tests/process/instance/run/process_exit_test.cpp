#include "process/instance/process_exit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "process/instance/command_program_label.hpp"
#include "process/instance/process_diagnostics.hpp"
#include "process/manager/exit_claim.hpp"
#include "process/manager/spawn_process_pty.hpp"
#include "run_fixture.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

/// Waits for the child to end (without reaping it behind the poll's back) and polls.
std::optional<int32_t> wait_and_poll(ProcessInstanceHandle& handle) {
  auto instance = handle->lock_ignoring_poison();
  if (!instance->pty_session) return std::nullopt;
  EXPECT_TRUE(instance->pty_session->child.wait_for_exit(-1ms).has_value());
  auto polled = poll_process_exit(*instance);
  EXPECT_TRUE(polled.has_value());
  return polled.value_or(std::nullopt);
}

struct ExitCase {
  const char* name;
  std::string command;
  ProcessKind kind;
  bool auto_restart;
  bool stopping;
  int32_t code;
  ProcessStatus status;
  bool crashed;
  bool should_auto_restart;
};

TEST(ProcessExit, ExitCodeAndFinalStatusFollowKindAndStop) {
  const ExitCase cases[] = {
      {"normal exit", "exit 0", ProcessKind::Command, true, false, 0, ProcessStatus::Exited, false,
       true},
      {"non-zero command", "exit 1", ProcessKind::Command, false, false, 1, ProcessStatus::Failed,
       true, false},
      {"non-zero command with auto-restart", "exit 3", ProcessKind::Command, true, false, 3,
       ProcessStatus::Failed, true, true},
      {"non-zero while stopping", "exit 1", ProcessKind::Command, true, true, 1,
       ProcessStatus::Exited, false, false},
      {"agent exits non-zero", "exit 2", ProcessKind::Agent, true, false, 2, ProcessStatus::Exited,
       false, false},
      {"signal ends a command", "kill -TERM $$", ProcessKind::Command, false, false, 128 + 15,
       ProcessStatus::Failed, true, false},
      {"signal after a clean output", "echo done; kill -KILL $$", ProcessKind::Terminal, false,
       false, 128 + 9, ProcessStatus::Exited, false, false},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = test::shell_config(c.command, c.kind);
    config.auto_restart = c.auto_restart;
    if (c.kind == ProcessKind::Terminal) {
      config.structured_launch = StructuredLaunch{"/bin/sh", {"-c", c.command}, std::nullopt};
    }
    auto handle = test::start_instance(config);
    uint32_t pid = 0;
    {
      auto instance = handle->lock_ignoring_poison();
      pid = instance->pid.value_or(0);
      if (c.stopping) instance->status = ProcessStatus::Stopping;
    }
    EXPECT_EQ(wait_and_poll(handle), c.code);

    auto instance = handle->lock_ignoring_poison();
    EXPECT_EQ(instance->status, c.status);
    EXPECT_EQ(instance->exit_code, c.code);
    EXPECT_FALSE(instance->pty_session.has_value());
    EXPECT_FALSE(instance->pid.has_value());
    EXPECT_FALSE(instance->started_at.has_value());
    ASSERT_NE(instance->retained_writer, nullptr);
    EXPECT_NE(instance->retained_writer->writer->state(), PtyWriterState::Open);
    ASSERT_TRUE(instance->pending_exit_transition.has_value());
    const PendingExitTransition& transition = *instance->pending_exit_transition;
    EXPECT_EQ(transition.transition_id, 1u);
    EXPECT_EQ(transition.exit_code, c.code);
    EXPECT_EQ(transition.status, c.status);
    EXPECT_EQ(transition.crashed, c.crashed);
    EXPECT_EQ(transition.should_auto_restart, c.should_auto_restart);
    EXPECT_EQ(transition.pid, pid);
  }
}

TEST(ProcessExit, TheExitIsLatchedOnceAndEachRunGetsTheNextId) {
  auto handle = test::start_instance(test::shell_config("exit 0"));
  const uint32_t pid = handle->lock_ignoring_poison()->pid.value_or(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(wait_and_poll(handle), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  // The latched line shows the run as it ended, before its session was let go.
  EXPECT_NE(log.find(fmt::format("[Process 7] Exited with code 0 (success: true, "
                                 "was_stopping: false, pid=Some({}), kind=Command",
                                 pid)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(fmt::format(R"("exitCode":0,"pid":{},"hasPty":true)", pid)), std::string::npos)
      << log;
  EXPECT_NE(log.find("[process-exit-transition] event=latched details="), std::string::npos);
  {
    auto instance = handle->lock_ignoring_poison();
    // Polling again after the end observes nothing more.
    auto again = poll_process_exit(*instance);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(instance->pending_exit_transition->transition_id, 1u);
    EXPECT_FALSE(process_exit_claim(*instance, 2).has_value());
    auto claimed = process_exit_claim(*instance, 1);
    ASSERT_TRUE(claimed.has_value());
    EXPECT_EQ(claimed->transition_id, 1u);
    EXPECT_FALSE(instance->pending_exit_transition.has_value());
    EXPECT_FALSE(process_exit_claim(*instance, 1).has_value());

    // A restart clears the exit code and the last human input before the child starts.
    instance->last_human_input_millis = 1234;
    ASSERT_TRUE(spawn_process_pty(*instance).has_value());
    EXPECT_FALSE(instance->exit_code.has_value());
    EXPECT_EQ(instance->last_human_input_millis, 0u);
    // The new run's output is counted afresh under the next output run epoch.
    EXPECT_EQ(instance->output_run_epoch, 2u);
    EXPECT_EQ(instance->pty_session->writer->writer->run_epoch(), 2u);
    EXPECT_EQ(instance->output_generation,
              instance->output->lock_ignoring_poison()->feed_bookkeeping.output_generation);
  }
  EXPECT_EQ(wait_and_poll(handle), 0);
  EXPECT_EQ(handle->lock_ignoring_poison()->pending_exit_transition->transition_id, 2u);
}

TEST(ProcessExit, TransitionIdsWrapFromTheLargestToOne) {
  ProcessInstance instance = new_process_instance(test::shell_config("true"));
  instance.next_exit_transition_id = UINT64_MAX;
  ASSERT_TRUE(record_exit_transition(instance, 0, ProcessStatus::Exited, true, {}).has_value());
  EXPECT_EQ(instance.pending_exit_transition->transition_id, UINT64_MAX);
  EXPECT_EQ(instance.next_exit_transition_id, 1u);
}

TEST(ProcessExit, PollErrorEndsTheRunAsFailedWithMinusOne) {
  auto handle = test::start_instance(test::shell_config("sleep 30"));
  auto instance = handle->lock_ignoring_poison();
  auto code = record_poll_error_exit(*instance, "waitid: No child processes (os error 10)");
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, -1);
  EXPECT_EQ(instance->status, ProcessStatus::Failed);
  EXPECT_EQ(instance->exit_code, -1);
  EXPECT_TRUE(instance->pending_exit_transition->crashed);
  EXPECT_FALSE(instance->pty_session.has_value());
}

TEST(ProcessExit, AdoptedProcessExitsOnceItsPidIsGone) {
  ProcessInstance instance = new_process_instance(test::shell_config("true"));
  instance.is_adopted = true;
  instance.status = ProcessStatus::Running;
  instance.pid = static_cast<uint32_t>(::getpid());
  auto alive = poll_process_exit(instance);
  ASSERT_TRUE(alive.has_value());
  EXPECT_FALSE(alive->has_value());
  EXPECT_EQ(instance.status, ProcessStatus::Running);

  instance.pid = 0;  // names no process
  auto gone = poll_process_exit(instance);
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(*gone, 0);
  EXPECT_EQ(instance.status, ProcessStatus::Exited);
  EXPECT_FALSE(instance.pid.has_value());
  EXPECT_FALSE(instance.pending_exit_transition->crashed);
}

TEST(ProcessExit, WithoutSessionOrAdoptionThereIsNothingToObserve) {
  ProcessInstance instance = new_process_instance(test::shell_config("true"));
  auto polled = poll_process_exit(instance);
  ASSERT_TRUE(polled.has_value());
  EXPECT_FALSE(polled->has_value());
  EXPECT_FALSE(instance.pending_exit_transition.has_value());
}

TEST(ProcessDiagnostics, SnapshotShowsTheRunButNeverPathsOrArguments) {
  auto config = test::shell_config("/usr/bin/env SECRET=1 printf hi");
  config.working_dir = "/tmp";
  ProcessInstance instance = new_process_instance(config);
  instance.agent_tool_type = AgentToolType::OpenCode;
  auto snapshot = process_diagnostic_snapshot(instance);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->dump(),
            R"({"instanceId":7,"name":"proc","projectId":3,"projectName":"proj",)"
            R"("status":"stopped","kind":"Command","command":"env","workingDir":"set",)"
            R"("cols":80,"rows":24,"exitCode":null,"pid":null,"hasPty":false,)"
            R"("isAdopted":false,"pendingExitTransition":false,"hasReceivedHumanInput":false,)"
            R"("lastHumanInputMillis":0,"lastSessionId":"none","agentToolType":"OpenCode",)"
            R"("autoRestart":false,"terminalNotificationsEnabled":true,)"
            R"("oscTitleUpdatesEnabled":true})");
}

TEST(ProcessDiagnostics, FanoutSummaryKeepsTheFirstFourPatches) {
  ExitPatchFanout fanout;
  fanout.patch_count = 5;
  fanout.invalidated_attach_ids = {"a1"};
  for (uint64_t i = 0; i < 5; ++i) fanout.patches.push_back({"a1", 2, i, i + 1, 3});
  const auto summary = exit_fanout_summary(fanout);
  EXPECT_EQ(summary["patchCount"], 5);
  EXPECT_EQ(summary["invalidatedAttachIds"].dump(), R"(["a1"])");
  ASSERT_EQ(summary["patches"].size(), 4u);
  EXPECT_EQ(summary["patches"][3].dump(),
            R"({"attachId":"a1","runEpoch":2,"fromScreenSeq":3,"toScreenSeq":4,"opCount":3})");
}

TEST(CommandProgramLabel, ShowsOnlyTheProgramsFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"npm run dev", "npm"},
      {"/usr/local/bin/node server.js --port 3000", "node"},
      {"\"C:\\Program Files\\nodejs\\node.exe\" app.js", "node.exe"},
      {"'my tool/run me' --flag", "run me"},
      {"./scripts/", "scripts"},
      {"", "<unknown>"},
      {"   ", "<unknown>"},
      {"# only a comment", "#"},
      {"echo 'unterminated", "echo"},
      {"'unterminated/prog x", "prog"},
  };
  for (const auto& [command, label] : cases) {
    EXPECT_EQ(command_program_label(command), label) << command;
  }
}

}  // namespace
}  // namespace plax
