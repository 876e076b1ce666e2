#pragma once

// A process held through a pidfd: once opened, signals and waits reach that very process,
// never whichever process holds its pid later.

#include <sys/types.h>

#include <chrono>
#include <expected>

#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"

namespace plax::platform {

class PidfdProcess {
 public:
  /// Opens the process that holds `pid` now.
  static std::expected<PidfdProcess, IoError> open(pid_t pid);

  pid_t pid() const { return pid_; }

  /// Whether the process has ended (a zombie counts as ended).
  bool has_exited() const;
  /// Sends `signal_number`; a process that already ended reports ESRCH.
  std::expected<void, IoError> send_signal(int signal_number) const;
  /// Waits until the process has ended or `deadline` passed; true when it ended.
  std::expected<bool, IoError> wait_for_exit(std::chrono::steady_clock::time_point deadline) const;

 private:
  PidfdProcess(pid_t pid, UniqueFd fd) : pid_(pid), fd_(std::move(fd)) {}

  pid_t pid_ = 0;
  UniqueFd fd_;
};

}  // namespace plax::platform
