#include "process/manager/shutdown/taskkill_process_tree.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/child_process.hpp"
#include "platform/pidfd_process.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

platform::ChildProcess spawn_shell(const std::string& script) {
  platform::ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", script};
  command.stdout_mode = platform::StdioMode::Pipe;
  auto child = platform::ChildProcess::spawn(command);
  EXPECT_TRUE(child.has_value()) << child.error().display();
  return std::move(*child);
}

/// The first line the child writes (the pipe stays open while the grandchild lives).
std::string read_line(platform::UniqueFd& fd) {
  std::string line;
  char c = 0;
  while (::read(fd.get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(TaskkillProcessTree, KillsTheShellItsGroupAndADescendantInItsOwnSession) {
  // The grandchild leaves the shell's group and session: only the /proc walk reaches it.
  // It writes its pid once it runs in its new session.
  auto child = spawn_shell("setsid sh -c 'echo $$; exec sleep 300' & sleep 300 & wait");
  platform::UniqueFd out = child.take_stdout();
  const auto grandchild_pid = static_cast<pid_t>(std::stol(read_line(out)));
  auto grandchild = platform::PidfdProcess::open(grandchild_pid);
  ASSERT_TRUE(grandchild.has_value());
  ASSERT_EQ(getsid(grandchild_pid), grandchild_pid);

  auto killed = taskkill_process_tree(static_cast<uint32_t>(child.pid()), true, "kill");
  ASSERT_TRUE(killed.has_value()) << killed.error();

  auto ended = grandchild->wait_for_exit(std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(*ended);
  EXPECT_EQ(child.reap(), 128u + 9);
}

TEST(TaskkillProcessTree, WithoutForceTheTreeIsAskedToTerminate) {
  auto child = spawn_shell("trap 'exit 3' TERM; echo ready; sleep 300 & wait");
  platform::UniqueFd out = child.take_stdout();
  ASSERT_EQ(read_line(out), "ready");
  ASSERT_TRUE(taskkill_process_tree(static_cast<uint32_t>(child.pid()), false, "stop"));
  // The shell's own trap ran: the signal was SIGTERM, not SIGKILL.
  EXPECT_EQ(child.reap(), 3u);
}

TEST(TaskkillProcessTree, AnEndedProcessIsReportedWithItsContextInTheStderrField) {
  auto child = spawn_shell("exit 0");
  const auto pid = static_cast<uint32_t>(child.pid());
  ASSERT_EQ(child.reap(), 0u);

  auto killed = taskkill_process_tree(pid, true, "stop");
  ASSERT_FALSE(killed.has_value());
  EXPECT_EQ(killed.error(),
            "[taskkill_process_tree] taskkill failed context=stop pid=" + std::to_string(pid) +
                " force=true status=exit code: 1 stdout=\"\" stderr=\"process " +
                std::to_string(pid) + " not found\"");
}

TEST(TaskkillProcessTree, TheWholeSystemIsNeverATree) {
  for (uint32_t pid : {0u, 1u, 0x80000000u}) {
    auto killed = taskkill_process_tree(pid, true, "kill");
    ASSERT_FALSE(killed.has_value()) << pid;
    EXPECT_NE(killed.error().find("refusing to end the tree"), std::string::npos);
  }
}

TEST(TaskkillProcessTree, FailureTextsQuoteTrimAndRepairTheirOutputs) {
  struct Case {
    std::string_view bytes;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"  ERROR: not found.\r\n\r\n", "\"ERROR: not found.\""},
      {"say \"hi\" C:\\x", "\"say \\\"hi\\\" C:\\\\x\""},
      {"a\tb\nc\x1b[0m", "\"a\\tb\\nc\\u{1b}[0m\""},
      {"caf\xe9 ok", "\"caf\xEF\xBF\xBD ok\""},
      {"gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_tree_kill_output(c.bytes), c.quoted) << c.bytes;

  EXPECT_EQ(tree_kill_status(0), "exit code: 0");
  EXPECT_EQ(tree_kill_status(128), "exit code: 128");
  EXPECT_EQ(tree_kill_status(-1), "0xffffffff");
  EXPECT_EQ(tree_kill_status(static_cast<int32_t>(0x80070005u)), "0x80070005");

  EXPECT_EQ(tree_kill_launch_failure("kill", 42, false, "process table: denied"),
            "[taskkill_process_tree] failed to launch taskkill context=kill pid=42 force=false: "
            "process table: denied");
  EXPECT_EQ(tree_kill_exit_failure("stop", 7, true, -2, "out\n", "err\n"),
            "[taskkill_process_tree] taskkill failed context=stop pid=7 force=true "
            "status=0xfffffffe stdout=\"out\" stderr=\"err\"");
}

}  // namespace
}  // namespace plax
