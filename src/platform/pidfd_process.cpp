#include "platform/pidfd_process.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace plax::platform {

std::expected<PidfdProcess, IoError> PidfdProcess::open(pid_t pid) {
  if (pid <= 0) return std::unexpected(IoError::from_errno(EINVAL));
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  return PidfdProcess(pid, std::move(fd));
}

bool PidfdProcess::has_exited() const {
  pollfd entry{fd_.get(), POLLIN, 0};
  int ready;
  while ((ready = ::poll(&entry, 1, 0)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

std::expected<void, IoError> PidfdProcess::send_signal(int signal_number) const {
  if (::syscall(SYS_pidfd_send_signal, fd_.get(), signal_number, nullptr, 0) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

std::expected<bool, IoError> PidfdProcess::wait_for_exit(
    std::chrono::steady_clock::time_point deadline) const {
  while (true) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1'000'000));
    pollfd entry{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0 && timeout == 0) return false;
    if (ready < 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

}  // namespace plax::platform
