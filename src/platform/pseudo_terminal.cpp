#include "platform/pseudo_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

namespace plax::platform {

std::expected<void, std::string> check_pseudo_terminal_device(std::string_view device) {
  std::string path(device);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return std::unexpected(fmt::format("pseudo-terminal device is missing at {}: {}", path,
                                       IoError::from_errno(errno).message));
  }
  if (!S_ISCHR(info.st_mode)) {
    return std::unexpected(
        fmt::format("pseudo-terminal device is not a character device: {}", path));
  }
  return {};
}

std::expected<PseudoTerminalPair, IoError> open_pseudo_terminal(WindowSize size) {
  PseudoTerminalPair pair;
  pair.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.master) return std::unexpected(IoError::from_errno(errno, "posix_openpt"));
  if (::grantpt(pair.master.get()) != 0) {
    return std::unexpected(IoError::from_errno(errno, "grantpt"));
  }
  if (::unlockpt(pair.master.get()) != 0) {
    return std::unexpected(IoError::from_errno(errno, "unlockpt"));
  }
  char name[128];
  if (int error = ::ptsname_r(pair.master.get(), name, sizeof name); error != 0) {
    return std::unexpected(IoError::from_errno(error, "ptsname_r"));
  }
  pair.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.slave) return std::unexpected(IoError::from_errno(errno, fmt::format("open {}", name)));

  termios modes{};
  if (::tcgetattr(pair.slave.get(), &modes) != 0) {
    return std::unexpected(IoError::from_errno(errno, "tcgetattr"));
  }
  // Output readers expect CR LF line ends, as a real terminal produces them.
  modes.c_oflag |= OPOST | ONLCR;
  if (::tcsetattr(pair.slave.get(), TCSANOW, &modes) != 0) {
    return std::unexpected(IoError::from_errno(errno, "tcsetattr"));
  }
  if (auto resized = set_window_size(pair.master.get(), size); !resized) {
    return std::unexpected(resized.error());
  }
  int flags = ::fcntl(pair.master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pair.master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(IoError::from_errno(errno, "fcntl O_NONBLOCK"));
  }
  return pair;
}

std::expected<void, IoError> set_window_size(int master_fd, WindowSize size) {
  winsize value{};
  value.ws_col = size.columns;
  value.ws_row = size.rows;
  if (::ioctl(master_fd, TIOCSWINSZ, &value) != 0) {
    return std::unexpected(IoError::from_errno(errno, "TIOCSWINSZ"));
  }
  return {};
}

std::expected<TerminalInputMode, IoError> terminal_input_mode(int master_fd) {
  struct termios attributes {};
  if (::tcgetattr(master_fd, &attributes) != 0) {
    return std::unexpected(IoError::from_errno(errno, "tcgetattr"));
  }
  return TerminalInputMode{(attributes.c_lflag & ICANON) != 0,
                           (attributes.c_iflag & ICRNL) != 0 && (attributes.c_iflag & IGNCR) == 0};
}

std::expected<WindowSize, IoError> window_size(int master_fd) {
  winsize value{};
  if (::ioctl(master_fd, TIOCGWINSZ, &value) != 0) {
    return std::unexpected(IoError::from_errno(errno, "TIOCGWINSZ"));
  }
  return WindowSize{value.ws_col, value.ws_row};
}

std::expected<UniqueFd, IoError> duplicate_fd(int fd) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return std::unexpected(IoError::from_errno(errno, "dup"));
  return copy;
}

std::expected<WaitResult, IoError> wait_for_fd(int fd, short events, int wake_fd,
                                               std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool limited = timeout.count() >= 0;
  const auto until = Clock::now() + (limited ? timeout : std::chrono::milliseconds(0));
  while (true) {
    int wait_ms = -1;
    if (limited) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      wait_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    pollfd entries[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    int ready = ::poll(entries, wake_fd >= 0 ? 2 : 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno, "poll"));
    }
    if (ready == 0) return WaitResult::TimedOut;
    if (wake_fd >= 0 && entries[1].revents != 0) return WaitResult::Woken;
    // An error or hang-up on `fd` is reported by the next read or write on it.
    return WaitResult::Ready;
  }
}

std::expected<size_t, IoError> read_terminal_output(int master_fd, std::span<char> buffer,
                                                    int wake_fd) {
  while (true) {
    ssize_t n = ::read(master_fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    // EIO on the master means every slave descriptor is closed: end of output.
    if (errno == EIO) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(IoError::from_errno(errno, "read"));
    auto waited = wait_for_fd(master_fd, POLLIN, wake_fd, std::chrono::milliseconds(-1));
    if (!waited) return std::unexpected(waited.error());
    if (*waited == WaitResult::Woken) return 0;
  }
}

}  // namespace plax::platform
