#include "process/instance/process_instance.hpp"

#include <gtest/gtest.h>

#include "process/manager/spawn_process_pty.hpp"
#include "run_fixture.hpp"

namespace plax {
namespace {

using test::shell_config;

TEST(ProcessInstance, NewInstanceIsStoppedAt80By24WithRunEpochOne) {
  ProcessInstance instance = new_process_instance(shell_config("true"));
  EXPECT_EQ(instance.status, ProcessStatus::Stopped);
  EXPECT_FALSE(instance.pid.has_value());
  EXPECT_FALSE(instance.exit_code.has_value());
  EXPECT_EQ(instance.cols, 80);
  EXPECT_EQ(instance.rows, 24);
  EXPECT_EQ(instance.run_epoch, 1u);
  EXPECT_EQ(instance.stats_revision, 0u);
  EXPECT_EQ(instance.next_exit_transition_id, 1u);
  EXPECT_EQ(instance.agent_tool_type_cell->load(), kNoAgentToolType);
  EXPECT_TRUE(instance.terminal_notifications_enabled->load());
  EXPECT_TRUE(instance.osc_title_updates_enabled->load());
  EXPECT_TRUE(instance.dark_background->load());
  EXPECT_FALSE(instance.compatibility_wrappers_enabled->load());
  EXPECT_EQ(instance.current_writer(), nullptr);
}

TEST(ProcessInstance, ProcessVariablesInAnyLetterCaseAreReplacedByTheInstancesOwn) {
  auto config = shell_config("true", ProcessKind::UniversalAgent);
  config.environment = {{"plax_process_id", "99"},
                        {"Plax_Project_Id", "98"},
                        {"PLAX_PROCESS_KIND", "x"},
                        {"KEEP", "1"}};
  const ProcessInstance instance = new_process_instance(config);
  EXPECT_EQ(instance.environment, (EnvironmentMap{{"KEEP", "1"},
                                                  {"PLAX_PROCESS_ID", "7"},
                                                  {"PLAX_PROCESS_KIND", "universal_agent"},
                                                  {"PLAX_PROJECT_ID", "3"}}));
}

TEST(ProcessInstanceRun, LaunchedOutputReachesTheTerminalModel) {
  auto config =
      shell_config("printf 'hello %s\\n' \"$PLAX_PROCESS_KIND\"; echo \"id=$PLAX_PROCESS_ID\"");
  auto handle = test::start_instance(config);
  {
    auto instance = handle->lock();
    ASSERT_TRUE(instance.has_value());
    EXPECT_EQ((*instance)->status, ProcessStatus::Running);
    ASSERT_TRUE((*instance)->pid.has_value());
    EXPECT_TRUE((*instance)->started_at.has_value());
    EXPECT_NE((*instance)->current_writer(), nullptr);
    // The child's identity in time is taken at launch, for exact stop and kill later.
    ASSERT_TRUE((*instance)->launch_identity.has_value());
    EXPECT_EQ((*instance)->launch_identity->pid, static_cast<int64_t>(*(*instance)->pid));
    EXPECT_GT((*instance)->launch_identity->creation_file_time, 0u);
  }
  test::pump_output_to_end(handle);
  EXPECT_EQ(test::screen_text(handle), "hello command\nid=7\n");
  auto state = handle->lock_ignoring_poison()->output->lock_ignoring_poison();
  EXPECT_GT(state->total_output_bytes, 0u);
}

TEST(ProcessInstanceRun, SecondSpawnWhileAttachedIsRefused) {
  auto handle = test::start_instance(shell_config("sleep 5"));
  auto instance = handle->lock();
  ASSERT_TRUE(instance.has_value());
  auto again = spawn_process_pty(**instance);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Process 7 already has an attached PTY while status is Running");
}

TEST(ProcessInstanceRun, DroppingAnInstanceDiscardsAPendingCtrlCAnswer) {
  auto handle = test::start_instance(shell_config("sleep 30"));
  {
    auto instance = handle->lock();
    ASSERT_TRUE(instance.has_value());
    auto writer = (*instance)->current_writer()->writer;
    auto [sender, receiver] = make_pty_reply_channel();
    const PtyInstant deadline = PtyClock::now() + std::chrono::seconds(5);
    (*instance)->pending_ctrl_c_delivery =
        PendingCtrlCDelivery{std::move(receiver), deadline, writer};
    writer->close(std::make_unique<PtyInterruptWrite>(std::move(sender), deadline));
  }
  // The writer answers into a channel nobody reads any more.
  handle.reset();
}

TEST(ProcessInstanceRun, MissingWorkingFolderFailsTheRun) {
  auto config = shell_config("true");
  config.working_dir = "/nonexistent/folder/for/plax";
  auto handle = new_process_instance_handle(config);
  auto instance = handle->lock();
  ASSERT_TRUE(instance.has_value());
  auto started = spawn_process_pty(**instance);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "working directory is not a directory");
}

TEST(ProcessInstanceRun, FailedLaunchLeavesTheInstanceFailedWithoutChild) {
  auto config = shell_config("true");
  config.structured_launch = StructuredLaunch{"/nonexistent/program", {}, std::nullopt};
  auto handle = new_process_instance_handle(config);
  auto instance = handle->lock();
  ASSERT_TRUE(instance.has_value());
  EXPECT_FALSE(spawn_process_pty(**instance).has_value());
  EXPECT_EQ((*instance)->status, ProcessStatus::Failed);
  EXPECT_FALSE((*instance)->pty_session.has_value());
  EXPECT_FALSE((*instance)->pid.has_value());
  EXPECT_FALSE((*instance)->started_at.has_value());
}

}  // namespace
}  // namespace plax
