#include "process/supervision/launch/staged_launch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/directory_handle.hpp"
#include "process/instance/process_kill.hpp"
#include "process/instance/process_output_feed.hpp"
#include "process/instance/run/run_fixture.hpp"
#include "process/pty/pty_launch.hpp"
#include "process/supervision/staging/staged_instance.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

ProcessInstance staged_shell(std::string command, const fs::path& project,
                             std::string working_dir = "") {
  auto config = test::shell_config(std::move(command));
  config.working_dir = std::move(working_dir);
  return build_launch_environment(std::move(config), project);
}

/// Wraps a launched instance so the shared fixture can read its output.
ProcessInstanceHandle shared(ProcessInstance instance) {
  return std::make_shared<ProcessInstanceLock>(std::move(instance));
}

TEST(StagedLaunch, ChildStartsInTheCheckedFolderWithTheProcessVariables) {
  test::TempDir project;
  fs::create_directory(project / "web");
  ProcessInstance staged = staged_shell(
      "echo \"kind=$PLAX_PROCESS_KIND id=$PLAX_PROCESS_ID project=$PLAX_PROJECT_ID\"; pwd",
      project.path(), "web");
  ASSERT_EQ(staged.status, ProcessStatus::Stopped);
  auto launched = spawn_staged_instance(staged, fs::canonical(project.path()));
  ASSERT_TRUE(launched.has_value()) << launched.error().text;
  EXPECT_EQ(staged.status, ProcessStatus::Running);
  ASSERT_TRUE(staged.pid.has_value());
  EXPECT_GT(*staged.pid, 0u);
  EXPECT_TRUE(staged.started_at.has_value());

  auto handle = shared(std::move(staged));
  test::pump_output_to_end(handle);
  EXPECT_EQ(test::screen_text(handle), fmt::format("kind=command id=7 project=3\n{}\n",
                                                   fs::canonical(project / "web").string()));
}

TEST(StagedLaunch, SecondSpawnOfARunningInstanceSpawnsNothing) {
  test::TempDir project;
  ProcessInstance staged = staged_shell("sleep 30", project.path());
  ASSERT_TRUE(spawn_staged_instance(staged, std::nullopt).has_value());
  const auto pid = staged.pid;
  EXPECT_TRUE(spawn_staged_instance(staged, std::nullopt).has_value());
  EXPECT_EQ(staged.pid, pid);
  kill_process_instance(staged, KillWaitMode::Bounded);
}

TEST(StagedLaunch, RefusedFoldersLeaveTheInstanceAsItWas) {
  test::TempDir project;
  test::TempDir outside;
  std::ofstream(project / "file.txt") << "x";
  fs::create_directory_symlink(outside.path(), project / "escape");
  struct Case {
    std::string working_dir;
    LaunchFailureKind kind;
    std::string text_start;
  };
  for (const Case& c :
       {Case{"file.txt", LaunchFailureKind::NotADirectory, "working directory is not a directory"},
        Case{"missing", LaunchFailureKind::Inspection, "failed to inspect working directory: "},
        Case{"escape", LaunchFailureKind::Other, "Repo-controlled working_dir '"}}) {
    ProcessInstance staged = staged_shell("true", project.path(), c.working_dir);
    auto launched = spawn_staged_instance(staged, fs::canonical(project.path()));
    ASSERT_FALSE(launched.has_value()) << c.working_dir;
    EXPECT_EQ(launched.error().kind, c.kind) << c.working_dir;
    EXPECT_TRUE(launched.error().text.starts_with(c.text_start)) << launched.error().text;
    EXPECT_EQ(staged.status, ProcessStatus::Stopped) << c.working_dir;
    EXPECT_FALSE(staged.pty_session.has_value());
    EXPECT_FALSE(staged.pid.has_value());
  }
}

TEST(StagedLaunch, ChildChangesIntoTheOpenFolderNotThePathItWasFoundBy) {
  // The folder is opened and checked first; a path that now names another folder (a swapped
  // link) must not move the child.
  test::TempDir checked;
  test::TempDir swapped_in;
  auto folder = platform::open_directory(checked.path());
  ASSERT_TRUE(folder.has_value());
  PtyLaunchRequest request;
  request.process_id = 7;
  request.spec = ShellCommandLaunch{"pwd"};
  request.working_dir = swapped_in.path().string();
  request.working_dir_fd = folder->get();
  request.env = {{"PATH", "/usr/bin:/bin"}};
  auto session = spawn_pty_child(request);
  ASSERT_TRUE(session.has_value()) << session.error();

  ProcessInstance instance = new_process_instance(test::shell_config("pwd"));
  record_run_spawned(instance, std::move(*session), std::nullopt);
  auto handle = shared(std::move(instance));
  test::pump_output_to_end(handle);
  EXPECT_EQ(test::screen_text(handle), fs::canonical(checked.path()).string() + "\n");
}

TEST(StagedLaunch, FailedLaunchShowsItsReasonOnABlankTerminal) {
  test::TempDir project;
  ProcessInstance staged = staged_shell("true", project.path());
  staged.structured_launch = StructuredLaunch{"/nonexistent/program", {}, std::nullopt};
  {
    auto output = staged.output->lock_ignoring_poison();
    feed_process_output(*output, std::string_view("old output\r\n"), true);
  }
  auto launched = spawn_staged_instance(staged, std::nullopt);
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(staged.status, ProcessStatus::Failed);
  EXPECT_FALSE(staged.pid.has_value());

  mark_launch_failed(staged, "Failed to start process: " + launched.error().text);
  EXPECT_EQ(staged.status, ProcessStatus::Failed);
  EXPECT_EQ(staged.exit_code, -1);
  auto handle = shared(std::move(staged));
  const std::string screen = test::screen_text(handle);
  EXPECT_TRUE(screen.starts_with("Failed to start process: failed to spawn")) << screen;
  EXPECT_EQ(screen.find("old output"), std::string::npos);
}

TEST(StagedLaunch, FailedLaunchIsRecordedEvenWhenTheTerminalLockIsPoisoned) {
  ProcessInstance staged = new_process_instance(test::shell_config("true"));
  try {
    auto output = staged.output->lock_ignoring_poison();
    throw std::runtime_error("feed failed");
  } catch (const std::runtime_error&) {
  }
  mark_launch_failed(staged, "Failed to start process: boom");
  EXPECT_EQ(staged.status, ProcessStatus::Failed);
  EXPECT_EQ(staged.exit_code, -1);
}

}  // namespace
}  // namespace plax
