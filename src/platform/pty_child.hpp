#pragma once

// Starting a child on the slave side of a pseudo terminal: its own session with the
// terminal as controlling terminal, an explicit environment, every other descriptor
// closed. Everything the child needs is built before fork(2); the child itself makes
// only async-signal-safe calls, and a failed chdir or exec comes back to the parent
// through a close-on-exec status pipe, so a launch either runs the program or fails.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"

namespace plax::platform {

/// A fully prepared child: nothing is looked up after fork(2).
struct PtyChildSpec {
  /// The program's path as execve(2) takes it.
  std::string program_path;
  /// argv, the program's name first.
  std::vector<std::string> argv;
  /// "NAME=value" entries: the child's whole environment.
  std::vector<std::string> envp;
  /// Absent: the child stays in this program's current folder.
  std::optional<std::string> working_dir;
  /// When not -1, an open folder the child starts in (fchdir) in place of `working_dir`:
  /// the folder that was checked, even if its path was swapped since. Borrowed.
  int working_dir_fd = -1;
};

/// Where a launch failed.
enum class PtyChildStage { Prepare, Fork, Chdir, Exec };

struct PtyChildLaunchError {
  PtyChildStage stage = PtyChildStage::Prepare;
  IoError error;
};

/// How a child ended: the exit code, or 128 plus the signal number when a signal ended it.
struct PtyChildExit {
  uint32_t code = 0;
  std::optional<int> signal;
  bool success() const { return code == 0 && !signal; }
  friend bool operator==(const PtyChildExit&, const PtyChildExit&) = default;
};

/// A started child, held through a pidfd. It stays un-reaped until its exit is
/// collected, so its pid (also its process group id) is never reused meanwhile.
/// Destroying a child that was not reaped kills its group and reaps it.
class PtyChild {
 public:
  PtyChild(PtyChild&& other) noexcept;
  PtyChild& operator=(PtyChild&&) = delete;
  PtyChild(const PtyChild&) = delete;
  ~PtyChild();

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }

  /// The exit once the child has ended (reaping it), nothing while it runs.
  std::expected<std::optional<PtyChildExit>, IoError> try_wait();
  /// Waits up to `timeout` (negative: no limit) for the end; reaps it.
  std::expected<std::optional<PtyChildExit>, IoError> wait_for_exit(
      std::chrono::milliseconds timeout);
  /// Signals the child's process group.
  std::expected<void, IoError> signal_group(int signal_number);

 private:
  friend std::expected<PtyChild, PtyChildLaunchError> launch_pty_child(int, const PtyChildSpec&);
  PtyChild(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  std::optional<PtyChildExit> exit_;
};

/// Starts `spec` with `slave_fd` as its controlling terminal and standard streams.
/// The caller closes its own slave descriptor right after.
std::expected<PtyChild, PtyChildLaunchError> launch_pty_child(int slave_fd,
                                                              const PtyChildSpec& spec);

}  // namespace plax::platform
