#include "platform/child_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/proc_process_table.hpp"

extern char** environ;

namespace plax::platform {
namespace {

using namespace std::chrono_literals;

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

/// Owns the spawn attribute and file-action objects for one start.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ok = false;
  bool actions_ok = false;
  ~SpawnSetup() {
    if (attr_ok) posix_spawnattr_destroy(&attr);
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
  }
};

std::vector<std::string> build_environment(const ChildCommand& command) {
  std::vector<std::string> entries;
  if (command.inherit_environment && environ != nullptr) {
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : command.env) {
    std::string prefix = name + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    entries.push_back(prefix + value);
  }
  return entries;
}

std::optional<std::string_view> find_variable(const std::vector<std::string>& entries,
                                              std::string_view name) {
  for (const auto& entry : entries) {
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name)) {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::expected<void, IoError> check_text(const ChildCommand& command) {
  auto invalid = [](std::string what) {
    return std::unexpected(IoError{IoErrorKind::InvalidInput, std::move(what)});
  };
  if (has_nul(command.program)) return invalid("program name contains a NUL byte");
  for (const auto& arg : command.args) {
    if (has_nul(arg)) return invalid("argument contains a NUL byte");
  }
  for (const auto& [name, value] : command.env) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name)) {
      return invalid("invalid environment variable name");
    }
    if (has_nul(value)) return invalid("environment value contains a NUL byte");
  }
  if (command.working_dir && has_nul(*command.working_dir)) {
    return invalid("working folder contains a NUL byte");
  }
  return {};
}

/// Moves a descriptor above the standard streams. When this program runs with a
/// standard stream closed, a new descriptor could take its number, and one dup2 in
/// the child could then overwrite the source of the next.
std::expected<void, IoError> keep_above_stdio(UniqueFd& fd) {
  if (!fd || fd.get() > STDERR_FILENO) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(IoError::from_errno(errno));
  fd.reset(moved);
  return {};
}

}  // namespace

uint32_t exit_code_from_wait_status(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return static_cast<uint32_t>(status);
}

std::string default_search_path() {
  size_t size = confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/usr/bin:/bin";
  std::string value(size, '\0');
  confstr(_CS_PATH, value.data(), size);
  value.resize(size - 1);
  return value;
}

std::optional<std::string> search_path_for_program(std::string_view name,
                                                   std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view folder = path_value.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry would search the current folder: never do that.
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate(folder);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::expected<ChildProcess, IoError> ChildProcess::spawn(const ChildCommand& command) {
  if (auto checked = check_text(command); !checked) return std::unexpected(checked.error());
  if (command.program.empty()) return std::unexpected(IoError::from_errno(ENOENT));

  std::vector<std::string> environment = build_environment(command);

  std::string program_path = command.program;
  if (command.program.find('/') == std::string::npos) {
    auto path_value = find_variable(environment, "PATH");
    std::string fallback;
    if (!path_value) {
      fallback = default_search_path();
      path_value = fallback;
    }
    auto found = search_path_for_program(command.program, *path_value);
    if (!found) return std::unexpected(IoError::from_errno(ENOENT));
    program_path = std::move(*found);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  UniqueFd null_device;
  auto needs_null = [&](StdioMode mode) { return mode == StdioMode::Null; };
  if (needs_null(command.stdin_mode) || needs_null(command.stdout_mode) ||
      needs_null(command.stderr_mode)) {
    null_device.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_device) return std::unexpected(IoError::from_errno(errno));
  }

  UniqueFd out_read, out_write, err_read, err_write;
  auto make_pipe = [](UniqueFd& read_end, UniqueFd& write_end) -> std::expected<void, IoError> {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno(errno));
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return {};
  };
  if (command.stdout_mode == StdioMode::Pipe) {
    if (auto made = make_pipe(out_read, out_write); !made) return std::unexpected(made.error());
  }
  if (command.stderr_mode == StdioMode::Pipe) {
    if (auto made = make_pipe(err_read, err_write); !made) return std::unexpected(made.error());
  }

  for (UniqueFd* fd : {&null_device, &out_read, &out_write, &err_read, &err_write}) {
    if (auto moved = keep_above_stdio(*fd); !moved) return std::unexpected(moved.error());
  }

  SpawnSetup setup;
  if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) {
    return std::unexpected(IoError::from_errno(rc));
  }
  setup.attr_ok = true;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) {
    return std::unexpected(IoError::from_errno(rc));
  }
  setup.actions_ok = true;

  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t all_signals;
  sigfillset(&all_signals);
  int rc = posix_spawnattr_setflags(
      &setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all_signals);

  auto add_stream = [&](StdioMode mode, int target, const UniqueFd& pipe_end) {
    if (rc != 0) return;
    switch (mode) {
      case StdioMode::Null:
        rc = posix_spawn_file_actions_adddup2(&setup.actions, null_device.get(), target);
        break;
      case StdioMode::Pipe:
        rc = posix_spawn_file_actions_adddup2(&setup.actions, pipe_end.get(), target);
        break;
      case StdioMode::Inherit:
        break;
    }
  };
  add_stream(command.stdin_mode, STDIN_FILENO, null_device);
  add_stream(command.stdout_mode, STDOUT_FILENO, out_write);
  add_stream(command.stderr_mode, STDERR_FILENO, err_write);
  // Descriptors that other code opened without close-on-exec must not leak into the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (rc == 0 && command.working_dir) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir->c_str());
  }
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program_path.c_str(), &setup.actions, &setup.attr, argv.data(),
                     envp.data());
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));

  ChildProcess child;
  child.pid_ = pid;
  child.pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  child.stdout_ = std::move(out_read);
  child.stderr_ = std::move(err_read);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      pidfd_(std::move(other.pidfd_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill_and_reap_quietly();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    pidfd_ = std::move(other.pidfd_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap_quietly(); }

void ChildProcess::kill_and_reap_quietly() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

std::expected<std::optional<uint32_t>, IoError> ChildProcess::try_wait() {
  if (exit_code_) return exit_code_;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  if (info.si_pid == 0) return std::optional<uint32_t>{};
  uint32_t code = info.si_code == CLD_EXITED ? static_cast<uint32_t>(info.si_status)
                                             : 128u + static_cast<uint32_t>(info.si_status);
  exit_code_ = code;
  return exit_code_;
}

std::expected<bool, IoError> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  auto ended = try_wait();
  if (!ended) return std::unexpected(ended.error());
  if (ended->has_value()) return true;
  if (timeout <= 0ms) return false;
  if (pidfd_) {
    pollfd entry{pidfd_.get(), POLLIN, 0};
    int rc = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    if (rc < 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  } else {
    std::this_thread::sleep_for(timeout);
  }
  ended = try_wait();
  if (!ended) return std::unexpected(ended.error());
  return ended->has_value();
}

std::expected<void, IoError> ChildProcess::signal_group(int signal_number) {
  if (reaped_) return std::unexpected(IoError::from_errno(ESRCH));
  if (::kill(-pid_, signal_number) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

bool ChildProcess::group_has_other_live_members() const {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    const pid_t pid = std::atoi(name);
    const auto stat = read_proc_stat(pid);
    if (!stat || stat->process_group != pid_ || pid == pid_) continue;
    if (stat->state == 'Z' || stat->state == 'X' || stat->state == 'x') continue;
    found = true;
    break;
  }
  ::closedir(proc);
  return found;
}

std::expected<uint32_t, IoError> ChildProcess::reap() {
  if (reaped_) {
    if (exit_code_) return *exit_code_;
    return std::unexpected(IoError::from_errno(ECHILD));
  }
  int status = 0;
  while (true) {
    pid_t rc = ::waitpid(pid_, &status, 0);
    if (rc == pid_) break;
    if (rc < 0 && errno == EINTR) continue;
    return std::unexpected(IoError::from_errno(errno));
  }
  reaped_ = true;
  exit_code_ = exit_code_from_wait_status(status);
  return *exit_code_;
}

std::expected<void, IoError> ChildProcess::terminate_group_and_reap(
    std::chrono::milliseconds grace) {
  if (reaped_) return {};
  auto term = signal_group(SIGTERM);
  if (!term && term.error().kind != IoErrorKind::PermissionDenied) {
    // The group can no longer be signalled; see whether the child has already ended.
    auto ended = try_wait();
    if (!ended) {
      return std::unexpected(
          IoError{ended.error().kind, "failed to kill child: " + term.error().message +
                                          "; failed to reap child: " + ended.error().message});
    }
    if (!ended->has_value()) return std::unexpected(term.error());
  }
  auto give_up_at = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < give_up_at) {
    auto ended = try_wait();
    if (ended && ended->has_value() && !group_has_other_live_members()) break;
    std::this_thread::sleep_for(10ms);
  }
  // Whatever ignored or outlived the polite request goes now.
  ::kill(-pid_, SIGKILL);
  auto reaped = reap();
  if (!reaped) return std::unexpected(reaped.error());
  return {};
}

}  // namespace plax::platform
