#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pipe_reader.hpp"
#include "support/temp_dir.hpp"

namespace plax::platform {
namespace {

using namespace std::chrono_literals;

void write_executable(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << body;
  ::chmod(path.c_str(), 0755);
}

std::string read_all(UniqueFd fd) {
  auto reader = PipeReader::start(std::move(fd), std::nullopt, "test-reader");
  EXPECT_TRUE(reader.has_value());
  return reader->take();
}

TEST(SearchPathForProgram, NeverLooksInTheCurrentFolderOrAtRelativeEntries) {
  test::TempDir dir;
  write_executable(dir / "prog", "#!/bin/sh\n");
  std::filesystem::create_directory(dir / "bin");
  write_executable(dir / "bin" / "prog", "#!/bin/sh\n");
  std::ofstream(dir / "bin" / "plain") << "not executable";

  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_EQ(search_path_for_program("prog", ""), std::nullopt);
  EXPECT_EQ(search_path_for_program("prog", ":"), std::nullopt);
  EXPECT_EQ(search_path_for_program("prog", ".:bin"), std::nullopt);
  EXPECT_EQ(search_path_for_program("prog", "::" + (dir / "bin").string()),
            (dir / "bin" / "prog").string());
  EXPECT_EQ(search_path_for_program("plain", (dir / "bin").string()), std::nullopt);
  EXPECT_EQ(search_path_for_program("./prog", (dir / "bin").string()), std::nullopt);
  ASSERT_EQ(::chdir(old_cwd), 0);
}

TEST(ChildProcess, GetsExactlyTheEnvironmentItIsGiven) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", "echo \"$ONLY|$HOME\""};
  command.inherit_environment = false;
  command.env = {{"ONLY", "one"}, {"ONLY", "two"}};
  command.stdout_mode = StdioMode::Pipe;
  auto child = ChildProcess::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().message;
  std::string out = read_all(child->take_stdout());
  EXPECT_EQ(child->reap().value(), 0u);
  EXPECT_EQ(out, "two|\n");
}

/// Descriptor number to link target, from `ls -ln` of a /proc fd folder.
std::map<int, std::string> parse_fd_listing(const std::string& listing) {
  std::map<int, std::string> targets;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const size_t number = line.rfind(' ', arrow - 1) + 1;
    targets[std::stoi(line.substr(number, arrow - number))] = line.substr(arrow + 4);
  }
  return targets;
}

TEST(ChildProcess, NoDescriptorOfTheParentBeyondTheStandardThreeReachesTheChild) {
  // Descriptors opened without close-on-exec, one of them far above the others.
  test::TempDir dir;
  const int marker = ::open((dir / "stray-marker").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(marker, 0);
  int stray_pipe[2];
  ASSERT_EQ(::pipe(stray_pipe), 0);
  ASSERT_EQ(::dup2(marker, 200), 200);

  // What every descriptor of the parent above 2 refers to, whatever the machine has open.
  std::set<std::string> parent_targets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && std::stoi(entry.path().filename().string()) > 2) {
      parent_targets.insert(target.string());
    }
  }
  ASSERT_TRUE(parent_targets.contains((dir / "stray-marker").string()));

  ChildCommand command;
  command.program = "/bin/ls";
  command.args = {"-ln", "/proc/self/fd"};
  command.stdout_mode = StdioMode::Pipe;
  auto child = ChildProcess::spawn(command);
  for (int fd : {marker, stray_pipe[0], stray_pipe[1], 200}) ::close(fd);
  ASSERT_TRUE(child.has_value()) << child.error().message;
  const std::string out = read_all(child->take_stdout());
  EXPECT_EQ(child->reap().value(), 0u);

  const auto child_targets = parse_fd_listing(out);
  ASSERT_TRUE(child_targets.contains(1)) << out;
  for (const auto& [fd, target] : child_targets) {
    if (fd > 2) {
      EXPECT_FALSE(parent_targets.contains(target)) << fd << " -> " << target;
    }
  }
  EXPECT_EQ(out.find("stray-marker"), std::string::npos) << out;
}

TEST(ChildProcess, ReportsSignalsAsShellStyleExitCodesAndMissingPrograms) {
  ChildCommand command;
  command.program = "sh";
  command.args = {"-c", "kill -9 $$"};
  auto child = ChildProcess::spawn(command);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->reap().value(), 128u + 9u);

  command.program = "definitely-not-a-program-here";
  auto missing = ChildProcess::spawn(command);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);

  command.program = "/bin/sh";
  command.working_dir = "/no/such/folder";
  auto bad_folder = ChildProcess::spawn(command);
  ASSERT_FALSE(bad_folder.has_value());
  EXPECT_EQ(bad_folder.error().kind, IoErrorKind::NotFound);
}

TEST(ChildProcess, TerminatingTheGroupReachesProcessesTheChildStarted) {
  test::TempDir dir;
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", "sleep 30 & echo $! > \"$1\"; wait", "sh", (dir / "pid").string()};
  auto child = ChildProcess::spawn(command);
  ASSERT_TRUE(child.has_value());
  pid_t grandchild = 0;
  for (int i = 0; i < 500 && grandchild == 0; ++i) {
    std::ifstream(dir / "pid") >> grandchild;
    if (grandchild == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(child->group_has_other_live_members());
  ASSERT_TRUE(child->terminate_group_and_reap(500ms).has_value());
  EXPECT_TRUE(child->reaped());
  EXPECT_FALSE(child->group_has_other_live_members());
}

}  // namespace
}  // namespace plax::platform
