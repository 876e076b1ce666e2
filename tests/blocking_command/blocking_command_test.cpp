#include "blocking_command/blocking_command.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;
using platform::StdioMode;

PreparedCommand shell(std::string script, std::vector<std::string> extra = {}) {
  PreparedCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script), "sh"};
  command.args.insert(command.args.end(), extra.begin(), extra.end());
  command.stdout_mode = StdioMode::Pipe;
  command.stderr_mode = StdioMode::Pipe;
  return command;
}

/// Reads the pid a script wrote to `file` and tells whether that process still runs.
bool process_from_file_is_alive(const std::filesystem::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) return false;
  auto close = text.rfind(')');
  char state = text.at(close + 2);
  return state != 'Z' && state != 'X';
}

/// A killed process has closed its descriptors a moment before the kernel marks it a zombie;
/// a loaded machine can show that moment, so give the end a little while to show.
bool process_from_file_ends(const std::filesystem::path& file) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (process_from_file_is_alive(file)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(SpawnBlockingCommand, CapturesBothStreamsAndAnyExitCode) {
  auto result = spawn_blocking_command(shell("printf 'out\\n'; printf 'err' >&2; exit 7"), 10);
  ASSERT_EQ(result.kind(), BlockingCommandResult::Kind::Completed);
  EXPECT_EQ(result.output()->stdout, "out\n");
  EXPECT_EQ(result.output()->stderr, "err");
  EXPECT_EQ(result.output()->exit_code, 7u);
}

TEST(SpawnBlockingCommand, StreamsThatAreNotPipedComeBackEmpty) {
  PreparedCommand command = shell("echo hidden; echo shown >&2");
  command.stdout_mode = StdioMode::Null;
  auto result = spawn_blocking_command(command, 10);
  ASSERT_EQ(result.kind(), BlockingCommandResult::Kind::Completed);
  EXPECT_EQ(result.output()->stdout, "");
  EXPECT_EQ(result.output()->stderr, "shown\n");
}

TEST(SpawnBlockingCommand, LargeOutputIsReadWhileTheChildRuns) {
  auto result = spawn_blocking_command(shell("head -c 3000000 /dev/zero"), 20);
  ASSERT_EQ(result.kind(), BlockingCommandResult::Kind::Completed);
  EXPECT_EQ(result.output()->stdout.size(), 3000000u);
}

TEST(SpawnBlockingCommand, EachStreamKeepsOnlyTheFirstPartUpToTheCapAndSaysItWasCut) {
  struct Case {
    const char* name;
    std::string script;
    size_t stdout_size;
    bool stdout_truncated;
    size_t stderr_size;
    bool stderr_truncated;
  };
  // A megabyte is far more than a pipe holds, so a child left unread would never reach its end.
  const std::vector<Case> cases = {
      {"exactly at the cap", "head -c 1000 /dev/zero; exit 3", 1000, false, 0, false},
      {"one byte over", "head -c 1001 /dev/zero; exit 3", 1000, true, 0, false},
      {"stdout far over", "head -c 1000000 /dev/zero; echo end >&2; exit 3", 1000, true, 4, false},
      {"stderr far over", "head -c 1000000 /dev/zero >&2; echo end; exit 3", 4, false, 1000, true},
      {"both over", "head -c 5000 /dev/zero; head -c 5000 /dev/zero >&2; exit 3", 1000, true, 1000,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = spawn_blocking_command(shell(c.script), 20, 1000);
    ASSERT_EQ(result.kind(), BlockingCommandResult::Kind::Completed);
    const CommandOutput& output = *result.output();
    EXPECT_EQ(output.exit_code, 3u);
    EXPECT_EQ(output.stdout.size(), c.stdout_size);
    EXPECT_EQ(output.stdout_truncated, c.stdout_truncated);
    EXPECT_EQ(output.stderr.size(), c.stderr_size);
    EXPECT_EQ(output.stderr_truncated, c.stderr_truncated);
  }
}

TEST(SpawnBlockingCommand, TheDefaultCapKeepsTheFirstBytesOfAChattyChild) {
  // Numbered lines, so the kept part is seen to be the start of the stream.
  auto result = spawn_blocking_command(
      shell(fmt::format("seq 1 2000000 | head -c {}", kBlockingCommandOutputCap + 4096)), 60);
  ASSERT_EQ(result.kind(), BlockingCommandResult::Kind::Completed);
  const CommandOutput& output = *result.output();
  EXPECT_EQ(output.exit_code, 0u);
  EXPECT_EQ(output.stdout.size(), kBlockingCommandOutputCap);
  EXPECT_TRUE(output.stdout_truncated);
  EXPECT_TRUE(output.stdout.starts_with("1\n2\n3\n"));
  EXPECT_FALSE(output.stderr_truncated);
}

TEST(SpawnBlockingCommand, MissingProgramOrFolderFails) {
  PreparedCommand command = shell("true");
  command.program = "no-such-program-anywhere";
  auto result = spawn_blocking_command(command, 5);
  ASSERT_EQ(result.kind(), BlockingCommandResult::Kind::Failed);
  EXPECT_EQ(result.error()->kind, IoErrorKind::NotFound);

  command = shell("true");
  command.working_dir = "/no/such/folder";
  EXPECT_EQ(spawn_blocking_command(command, 5).kind(), BlockingCommandResult::Kind::Failed);
}

TEST(SpawnBlockingCommand, DeadlineKillsTheWholeGroupEvenWhenAGrandchildHoldsThePipe) {
  test::TempDir dir;
  auto running = spawn_blocking_command(
      shell("sleep 30 & echo $! > \"$1\"; sleep 30", {(dir / "running").string()}), 1);
  EXPECT_EQ(running.kind(), BlockingCommandResult::Kind::TimedOut);
  EXPECT_TRUE(process_from_file_ends(dir / "running"));

  // The child ends at once but leaves a grandchild holding standard output.
  auto exited = spawn_blocking_command(
      shell("sleep 30 & echo $! > \"$1\"; exit 0", {(dir / "exited").string()}), 1);
  EXPECT_EQ(exited.kind(), BlockingCommandResult::Kind::TimedOut);
  EXPECT_TRUE(process_from_file_ends(dir / "exited"));
}

TEST(SpawnBlockingCommand, AGrandchildThatIgnoresTerminationIsKilled) {
  test::TempDir dir;
  auto result = spawn_blocking_command(
      shell("(trap '' TERM; sleep 30) & echo $! > \"$1\"; wait", {(dir / "pid").string()}), 1);
  EXPECT_EQ(result.kind(), BlockingCommandResult::Kind::TimedOut);
  EXPECT_TRUE(process_from_file_ends(dir / "pid"));
}

TEST(SpawnBlockingCommand, AProcessThatLeftTheGroupCannotHoldTheRunnerForever) {
  test::TempDir dir;
  // setsid puts the sleeper outside the child's group, where the deadline does not
  // reach it; the runner must still come back.
  auto result = spawn_blocking_command(
      shell("setsid sleep 30 & echo $! > \"$1\"; exit 0", {(dir / "pid").string()}), 1);
  EXPECT_EQ(result.kind(), BlockingCommandResult::Kind::TimedOut);
  pid_t pid = 0;
  std::ifstream(dir / "pid") >> pid;
  if (pid > 0) ::kill(pid, SIGKILL);
}

TEST(SpawnBlockingCommand, ZeroDeadlineTerminatesAChildStillRunningAtTheFirstCheck) {
  EXPECT_EQ(spawn_blocking_command(shell("sleep 30"), 0).kind(),
            BlockingCommandResult::Kind::TimedOut);
}

TEST(RunInspectionCommand, OutputExactlyAtTheLimitSucceedsOneByteMoreFails) {
  std::atomic<bool> cancel{false};
  auto exact = run_inspection_command(shell("printf 12345; printf abc >&2"), 10, 5, cancel);
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
  EXPECT_EQ(exact->stdout, "12345");
  EXPECT_EQ(exact->stderr, "abc");

  for (const char* script : {"printf 123456", "printf 123456 >&2"}) {
    auto over = run_inspection_command(shell(script), 10, 5, cancel);
    ASSERT_FALSE(over.has_value()) << script;
    EXPECT_EQ(over.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(over.error().message, "inspection output limit exceeded");
  }
}

TEST(RunInspectionCommand, AChattyChildIsStoppedAtTheLimit) {
  std::atomic<bool> cancel{false};
  auto result = run_inspection_command(shell("yes"), 30, 4096, cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "inspection output limit exceeded");
}

TEST(RunInspectionCommand, CancellationBeforeTheStartRunsNothing) {
  test::TempDir dir;
  std::atomic<bool> cancel{true};
  auto result =
      run_inspection_command(shell("touch \"$1\"", {(dir / "ran").string()}), 5, 10, cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoErrorKind::Interrupted);
  EXPECT_EQ(result.error().message, "inspection cancelled");
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(RunInspectionCommand, CancellationDuringTheRunStopsIt) {
  std::atomic<bool> cancel{false};
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel.store(true);
  });
  auto result = run_inspection_command(shell("sleep 30"), 30, 10, cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "inspection cancelled");
}

TEST(RunInspectionCommand, DeadlineWithAGrandchildHoldingThePipe) {
  test::TempDir dir;
  std::atomic<bool> cancel{false};
  auto result = run_inspection_command(
      shell("sleep 30 & echo $! > \"$1\"; exit 0", {(dir / "pid").string()}), 1, 1024, cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoErrorKind::TimedOut);
  EXPECT_EQ(result.error().message, "inspection command timed out");
  EXPECT_TRUE(process_from_file_ends(dir / "pid"));
}

TEST(RunInspectionCommand, MissingProgramFailsWithTheStartError) {
  std::atomic<bool> cancel{false};
  PreparedCommand command = shell("true");
  command.program = "wsl.exe";
  command.env = {{"PATH", "/usr/bin:/bin"}};
  auto result = run_inspection_command(command, 2, 0x40000, cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoErrorKind::NotFound);
}

}  // namespace
}  // namespace plax
