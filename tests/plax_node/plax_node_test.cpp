// Runs the built plax_node program as a user would.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace plax {
namespace {

std::filesystem::path plax_node_binary() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" /
         "plax_node";
}

class NodeProcess {
 public:
  // Starts plax_node with `args`; the data-folder variables and those named in
  // `unset` are left out, and `env` is added.
  NodeProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::vector<std::string>& unset = {}) {
    std::vector<std::string> argv_text = {plax_node_binary().string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      if (text.starts_with("TARNWICK_APP_DATA_DIR=") ||
          text.starts_with("TAURI_ENV_TARNWICK_APP_DATA_DIR=")) {
        continue;
      }
      const std::string_view name = text.substr(0, text.find('='));
      if (std::find(unset.begin(), unset.end(), name) != unset.end()) continue;
      env_text.emplace_back(text);
    }
    env_text.insert(env_text.end(), env.begin(), env.end());

    int out_pipe[2];
    int err_pipe[2];
    EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    std::vector<char*> argv = pointers(argv_text);
    std::vector<char*> envp = pointers(env_text);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    EXPECT_EQ(rc, 0) << argv[0];
  }

  ~NodeProcess() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_fd_);
    close(err_fd_);
  }

  // Reads standard error until it holds `marker` or the program closes it. The
  // long limit only keeps a broken build from hanging the test run.
  bool wait_for_stderr(std::string_view marker) {
    while (stderr_.find(marker) == std::string::npos) {
      pollfd poll_fd{err_fd_, POLLIN, 0};
      if (poll(&poll_fd, 1, 60'000) <= 0) return false;
      if (!read_some(err_fd_, stderr_)) return false;
    }
    return true;
  }

  // Waits for the program to end and collects the rest of its output.
  int wait_exit() {
    while (read_some(out_fd_, stdout_)) {
    }
    while (read_some(err_fd_, stderr_)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *exit_code_;
  }

  void signal(int number) { kill(pid_, number); }
  const std::string& out() const { return stdout_; }
  const std::string& err() const { return stderr_; }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  }

  static bool read_some(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string stdout_;
  std::string stderr_;
  std::optional<int> exit_code_;
};

TEST(PlaxNode, RunsUntilSigtermThenExitsCleanly) {
  test::TempDir dir;
  const auto data = dir / "nested" / "data";
  NodeProcess node({"--app-data-dir", data.string()}, {});
  ASSERT_TRUE(node.wait_for_stderr("[plax-node] ready\n")) << node.err();
  EXPECT_TRUE(std::filesystem::exists(data / "plax.db"));
  EXPECT_NE(node.err().find("[plax-node] app data directory: " + data.string()), std::string::npos);
  node.signal(SIGTERM);
  EXPECT_EQ(node.wait_exit(), 0) << node.err();
}

TEST(PlaxNode, TakesTheFolderFromTheEnvironmentAndStopsOnSigint) {
  test::TempDir dir;
  NodeProcess node({}, {"TARNWICK_APP_DATA_DIR=" + dir.path().string()});
  ASSERT_TRUE(node.wait_for_stderr("[plax-node] ready\n")) << node.err();
  EXPECT_TRUE(std::filesystem::exists(dir / "plax.db"));
  node.signal(SIGINT);
  EXPECT_EQ(node.wait_exit(), 0) << node.err();
}

TEST(PlaxNode, ReportsUsageAndStartupFailures) {
  test::TempDir dir;
  {
    NodeProcess help({"-h", "--bogus"}, {});
    EXPECT_EQ(help.wait_exit(), 0);
    EXPECT_TRUE(help.out().starts_with("Usage: plax-node")) << help.out();
  }
  const std::vector<std::pair<std::vector<std::string>, std::string>> usage_cases = {
      {{"--bogus", "-h"}, "plax-node: unknown plax-node argument: --bogus\n"},
      {{"--app-data-dir"}, "plax-node: Missing value for --app-data-dir\n"},
      {{"--app-data-dir=a", "--app-data-dir", "b"}, "plax-node: Duplicate --app-data-dir\n"},
  };
  for (const auto& [args, message] : usage_cases) {
    NodeProcess node(args, {});
    EXPECT_EQ(node.wait_exit(), 2) << message;
    EXPECT_TRUE(node.err().starts_with(message)) << node.err();
  }
}

TEST(PlaxNode, DataFolderFailuresNameThePathAndTheWayOut) {
  test::TempDir dir;
  const auto file = dir / "a-file";
  { std::ofstream(file) << "x"; }
  const std::string hint =
      "\nName the data folder with --app-data-dir <dir> or TARNWICK_APP_DATA_DIR.\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> unset;
    std::string message;
  };
  // A regular file where a folder should be stops even root.
  const std::vector<Case> cases = {
      {"parent is a file",
       {"--app-data-dir", (file / "data").string()},
       {},
       {},
       "plax-node: Failed to create app data dir: Not a directory (path: " +
           (file / "data").string() + ")" + hint},
      {"folder is a file",
       {},
       {"TARNWICK_APP_DATA_DIR=" + file.string()},
       {},
       "plax-node: Failed to create app data dir: Not a directory (path: " + file.string() + ")" +
           hint},
      {"no home folder",
       {},
       {},
       {"HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH"},
       "plax-node: Failed to resolve home directory for Plax MCP (no home folder: HOME is not "
       "set)" +
           hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeProcess node(c.args, c.env, c.unset);
    EXPECT_EQ(node.wait_exit(), 1);
    EXPECT_EQ(node.err(), c.message);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

}  // namespace
}  // namespace plax
