#include "platform/pty_child.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace plax::platform {
namespace {

/// What a child writes into the status pipe before giving up.
struct ChildStatus {
  int stage;
  int error_number;
};

constexpr int kStageChdir = 1;
constexpr int kStageExec = 2;

[[noreturn]] void fail_in_child(int status_fd, int stage) {
  ChildStatus status{stage, errno};
  // Nothing else can be done if this fails: the parent then sees a short report.
  ssize_t ignored = ::write(status_fd, &status, sizeof status);
  (void)ignored;
  ::_exit(127);
}

/// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void become_child(int slave_fd, int status_fd, const char* path, char* const argv[],
                               char* const envp[], const char* working_dir, int working_dir_fd,
                               int max_fd) {
  ::setsid();
  ::ioctl(slave_fd, TIOCSCTTY, 0);
  ::dup2(slave_fd, STDIN_FILENO);
  ::dup2(slave_fd, STDOUT_FILENO);
  ::dup2(slave_fd, STDERR_FILENO);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &defaults, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Every other descriptor goes at exec; the status pipe stays until then.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (working_dir_fd >= 0) {
    if (::fchdir(working_dir_fd) != 0) fail_in_child(status_fd, kStageChdir);
  } else if (working_dir != nullptr && ::chdir(working_dir) != 0) {
    fail_in_child(status_fd, kStageChdir);
  }
  ::execve(path, argv, envp);
  fail_in_child(status_fd, kStageExec);
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

PtyChildExit exit_from(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return PtyChildExit{static_cast<uint32_t>(info.si_status), {}};
  return PtyChildExit{128u + static_cast<uint32_t>(info.si_status), info.si_status};
}

}  // namespace

std::expected<PtyChild, PtyChildLaunchError> launch_pty_child(int slave_fd,
                                                              const PtyChildSpec& spec) {
  auto fail = [](PtyChildStage stage, int error_number, const char* context) {
    return std::unexpected(PtyChildLaunchError{stage, IoError::from_errno(error_number, context)});
  };
  std::vector<char*> argv = pointers(spec.argv);
  std::vector<char*> envp = pointers(spec.envp);
  const char* working_dir = spec.working_dir ? spec.working_dir->c_str() : nullptr;
  rlimit files{};
  int max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < INT_MAX
                   ? static_cast<int>(files.rlim_cur)
                   : 65536;

  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return fail(PtyChildStage::Prepare, errno, "pipe2");
  UniqueFd status_read(status_pipe[0]);
  UniqueFd status_write(status_pipe[1]);

  // No signal handler of this program may run in the child before it resets them.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::fork();
  if (pid == 0) {
    become_child(slave_fd, status_write.get(), spec.program_path.c_str(), argv.data(), envp.data(),
                 working_dir, spec.working_dir_fd, max_fd);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return fail(PtyChildStage::Fork, fork_error, "fork");
  status_write.reset();

  ChildStatus status{};
  size_t got = 0;
  while (got < sizeof status) {
    ssize_t n =
        ::read(status_read.get(), reinterpret_cast<char*>(&status) + got, sizeof status - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > 0) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    if (got < sizeof status) return fail(PtyChildStage::Exec, EIO, "child start");
    if (status.stage == kStageChdir) {
      return fail(PtyChildStage::Chdir, status.error_number, "chdir");
    }
    return fail(PtyChildStage::Exec, status.error_number, "execve");
  }

  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    const int error = errno;
    ::kill(-pid, SIGKILL);
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return fail(PtyChildStage::Prepare, error, "pidfd_open");
  }
  return PtyChild(pid, std::move(pidfd));
}

PtyChild::PtyChild(PtyChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      exit_(std::exchange(other.exit_, std::nullopt)) {}

PtyChild::~PtyChild() {
  if (pid_ < 0 || exit_) return;
  ::kill(-pid_, SIGKILL);
  ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
  (void)wait_for_exit(std::chrono::milliseconds(-1));
}

std::expected<std::optional<PtyChildExit>, IoError> PtyChild::try_wait() {
  if (exit_) return exit_;
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno, "waitid"));
  }
  if (info.si_pid == 0) return std::nullopt;
  exit_ = exit_from(info);
  return exit_;
}

std::expected<std::optional<PtyChildExit>, IoError> PtyChild::wait_for_exit(
    std::chrono::milliseconds timeout) {
  if (exit_) return exit_;
  pollfd entry{pidfd_.get(), POLLIN, 0};
  int ready;
  while ((ready = ::poll(&entry, 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()))) <
             0 &&
         errno == EINTR) {
  }
  if (ready < 0) return std::unexpected(IoError::from_errno(errno, "poll"));
  if (ready == 0) return std::nullopt;
  return try_wait();
}

std::expected<void, IoError> PtyChild::signal_group(int signal_number) {
  if (exit_) return {};
  // The child is not reaped, so its process group id still belongs to it.
  if (::kill(-pid_, signal_number) != 0) {
    return std::unexpected(IoError::from_errno(errno, "kill"));
  }
  return {};
}

}  // namespace plax::platform
