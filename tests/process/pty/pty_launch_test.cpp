#include "process/pty/pty_launch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "process/pty/pty_runtime.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

PtyLaunchRequest request_for(LaunchSpec spec, std::string working_dir = "/") {
  PtyLaunchRequest request;
  request.process_id = 41;
  request.spec = std::move(spec);
  request.working_dir = std::move(working_dir);
  return request;
}

/// All output until the child side closes, with CR LF turned into LF.
std::string read_all(PtySession& session) {
  std::string all;
  char buffer[32 * 1024];
  while (true) {
    auto n = platform::read_terminal_output(session.reader.get(), buffer, -1);
    if (!n || *n == 0) break;
    all.append(buffer, *n);
  }
  std::string plain;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') continue;
    plain += all[i];
  }
  return plain;
}

PtyWriteOutcome write_input(PtySession& session, std::string bytes, PtyInstant deadline) {
  auto [sender, receiver] = make_pty_reply_channel();
  auto queued = session.writer->writer->submit_input(
      std::make_unique<PtyInputWrite>(std::move(sender), std::move(bytes), deadline));
  if (!queued) return std::unexpected(queued.error());
  std::optional<PtyWriteOutcome> outcome;
  receiver.receive_until(PtyClock::now() + 60s, &outcome);
  return outcome.value_or(PtyWriteOutcome{});
}

TEST(PtyLaunch, ChildSeesItsEnvironmentAndTerminalSize) {
  auto request = request_for(ShellCommandLaunch{
      "printf '%s|%s|%s|%s|%s|%s\\n' \"$TERM\" \"$COLUMNS\" \"$LINES\" \"$(stty size)\" "
      "\"$FOO\" \"$PLAX_PROCESS_ID\"; pwd"});
  request.columns = 100;
  request.rows = 30;
  request.env = {{"FOO", "bar baz"}, {"PLAX_PROCESS_ID", "41"}};
  test::TempDir dir;
  request.working_dir = dir.path().string();
  auto session = spawn_pty_child(request);
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(read_all(*session),
            "xterm-256color|100|30|30 100|bar baz|41\n" + dir.path().string() + "\n");
  auto exit = session->child.wait_for_exit(-1ms);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, (platform::PtyChildExit{0, std::nullopt}));
}

TEST(PtyLaunch, InternalKeysOfTheRequestAndOfThisProgramNeverReachTheChild) {
  test::ScopedEnv own_shell("TARNWICK_AGENT_EXECUTION_SHELL", "/bin/sh");
  test::ScopedEnv own_compat("PLAX_COMPAT_REAL_SUDO", "/usr/bin/sudo");
  test::ScopedEnv own_internal("__PLAX_SOMETHING", "1");
  auto request = request_for(ShellCommandLaunch{"env | sort; echo end"});
  request.env = {{"__PLAX_INTERNAL_COMPATIBILITY_WRAPPERS_ENABLED", "1"},
                 {"PLAX_COMPAT_WRAPPER_DIR", "/tmp/wrappers"},
                 {"TARNWICK_AGENT_EXECUTION_SHELL", "/bin/sh"},
                 {"KEPT", "yes"}};
  auto session = spawn_pty_child(request);
  ASSERT_TRUE(session.has_value()) << session.error();
  const std::string output = read_all(*session);
  EXPECT_NE(output.find("KEPT=yes\n"), std::string::npos) << output;
  EXPECT_NE(output.find("end\n"), std::string::npos) << output;
  for (const char* key : {"TARNWICK_AGENT_EXECUTION_SHELL=", "__PLAX_", "PLAX_COMPAT_"}) {
    EXPECT_EQ(output.find(key), std::string::npos) << key << " in\n" << output;
  }
}

TEST(PtyLaunch, ExecAndChdirFailuresAreLaunchErrorsNamingCommandAndFolder) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "not a folder";
  struct Case {
    PtyLaunchRequest request;
    std::string expected_start;
    std::string expected_end;
  };
  std::vector<Case> cases;
  cases.push_back({request_for(StructuredLaunch{"/nonexistent/tool", {"--flag"}, "/"}),
                   "failed to spawn /nonexistent/tool --flag in /: execve: ", "(os error 2)"});
  cases.push_back(
      {request_for(TerminalShellLaunch{"no-such-program-here -x"}),
       "failed to spawn no-such-program-here -x in /: no-such-program-here: ", "(os error 2)"});
  cases.push_back({request_for(ShellCommandLaunch{"true"}, (dir / "file").string()),
                   "failed to spawn /bin/sh -c true in " + (dir / "file").string() + ": chdir: ",
                   "(os error 20)"});
  cases.push_back({request_for(ShellCommandLaunch{"true"}, (dir / "gone").string()),
                   "failed to spawn /bin/sh -c true in " + (dir / "gone").string() + ": chdir: ",
                   "(os error 2)"});
  for (const auto& c : cases) {
    auto session = spawn_pty_child(c.request);
    ASSERT_FALSE(session.has_value());
    EXPECT_TRUE(session.error().starts_with(c.expected_start)) << session.error();
    EXPECT_TRUE(session.error().ends_with(c.expected_end)) << session.error();
  }
}

TEST(PtyLaunch, UnsplittableCommandLinesFailWithTheTokenizerText) {
  auto open_quote = spawn_pty_child(request_for(TerminalShellLaunch{"sh -c \"echo"}));
  ASSERT_FALSE(open_quote.has_value());
  EXPECT_EQ(open_quote.error(), "Unterminated quote in terminal shell command: sh -c \"echo");
  auto request = request_for(ShellCommandLaunch{"true"});
  request.env = {{"TARNWICK_AGENT_EXECUTION_SHELL", "  \"\"  "}};
  auto blank = spawn_pty_child(request);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), "Terminal shell command cannot be empty");
}

TEST(PtyLaunch, InputThroughTheWriterReachesAnInteractiveShell) {
  auto request = request_for(TerminalShellLaunch{"/bin/sh"});
  request.env = {{"PS1", ""}};
  auto session = spawn_pty_child(request);
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_TRUE(write_input(*session, "echo sum-$((40+2))\nexit 3\n", PtyClock::now() + 10s));
  EXPECT_NE(read_all(*session).find("sum-42\n"), std::string::npos);
  auto exit = session->child.wait_for_exit(-1ms);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->value().code, 3u);
}

TEST(PtyLaunch, AChildThatNeverReadsCannotHoldTheWriterPastItsDeadline) {
  // Without canonical line editing the terminal queues input until the program reads it
  // (in canonical mode it would drop what does not fit a line, and never push back).
  auto session =
      spawn_pty_child(request_for(ShellCommandLaunch{"stty raw -echo; echo ready; exec sleep 60"}));
  ASSERT_TRUE(session.has_value()) << session.error();
  std::string seen;
  char buffer[256];
  while (seen.find("ready") == std::string::npos) {
    auto n = platform::read_terminal_output(session->reader.get(), buffer, -1);
    ASSERT_TRUE(n.has_value() && *n > 0);
    seen.append(buffer, *n);
  }
  auto outcome = write_input(*session, std::string(512 * 1024, 'x'), PtyClock::now() + 300ms);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, PtyWriteFailureKind::DeadlineExceeded);
  EXPECT_EQ(session->writer->writer->state(), PtyWriterState::Unhealthy);

  ASSERT_TRUE(session->child.signal_group(SIGKILL).has_value());
  auto exit = session->child.wait_for_exit(-1ms);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(**exit, (platform::PtyChildExit{128 + SIGKILL, SIGKILL}));
  EXPECT_FALSE(exit->value().success());
}

TEST(PtyLaunch, PipelineWrapperRunsInFrontOfTheCommand) {
  auto request = request_for(ShellCommandLaunch{"echo \"$WRAPPED\""});
  PipelineStep wrapper;
  wrapper.stepType = PipelineStepType::Custom;
  wrapper.config = "env WRAPPED=by-pipeline";
  PipelineStep missing_nvm;
  missing_nvm.stepType = PipelineStepType::Nvm;
  request.pipeline = {wrapper, missing_nvm};
  request.env = {{"NVM_DIR", ""}};
  auto session = spawn_pty_child(request);
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(read_all(*session), "by-pipeline\n");
}

TEST(PtyLaunch, RunningOutOfDescriptorsFailsOneLaunchButNotTheNext) {
  // The undefined-behaviour sanitizer checks a shared object's type the first time it
  // meets it through a pipe, which needs descriptors: it meets the type here first. The
  // process-wide device check itself is left for the starved launch.
  ASSERT_TRUE(check_pty_runtime("/dev/ptmx").has_value());
  // The same goes for the formatting buffer the failure's text is written through.
  EXPECT_FALSE(fmt::format("{} {}", std::string("warm"), 24).empty());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto starved = spawn_pty_child(request_for(ShellCommandLaunch{"true"}));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(starved.has_value());
  EXPECT_NE(starved.error().find("(os error 24)"), std::string::npos) << starved.error();

  auto session = spawn_pty_child(request_for(ShellCommandLaunch{"echo again"}));
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(read_all(*session), "again\n");
}

TEST(PtyLaunch, MasterResizesTheTerminal) {
  auto session = spawn_pty_child(request_for(StructuredLaunch{"sleep", {"60"}, std::nullopt}));
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(session->master->size().value(), (platform::WindowSize{80, 24}));
  ASSERT_TRUE(session->master->resize({132, 43}).has_value());
  EXPECT_EQ(session->master->size().value(), (platform::WindowSize{132, 43}));
}

}  // namespace
}  // namespace plax
