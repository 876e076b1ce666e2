#pragma once

// Pseudo-terminal pairs: the master side the host reads and writes, the slave
// side a child gets as its controlling terminal.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"

namespace plax::platform {

/// The device that hands out new pseudo-terminal masters.
inline constexpr std::string_view kPseudoTerminalMultiplexer = "/dev/ptmx";

/// Whether `device` can hand out pseudo terminals at all: it must exist and be a
/// character device. Running out of descriptors or terminals is not checked here:
/// that passes, while a missing device stays missing.
std::expected<void, std::string> check_pseudo_terminal_device(std::string_view device);

/// Columns and rows of a terminal window.
struct WindowSize {
  uint16_t columns = 0;
  uint16_t rows = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

/// A fresh pair, both ends close-on-exec. The master is non-blocking; the slave
/// keeps output post-processing with NL to CR LF mapping on.
struct PseudoTerminalPair {
  UniqueFd master;
  UniqueFd slave;
};

/// Opens a pair and sets its window size before anyone uses the slave.
std::expected<PseudoTerminalPair, IoError> open_pseudo_terminal(WindowSize size);

std::expected<void, IoError> set_window_size(int master_fd, WindowSize size);
std::expected<WindowSize, IoError> window_size(int master_fd);

/// The longest line a terminal in canonical mode keeps; further bytes of the line are
/// dropped although the write that carried them succeeds.
inline constexpr size_t kCanonicalLineLimit = 4095;

/// How the terminal's line discipline reads input (a master reports its slave's).
struct TerminalInputMode {
  /// Line by line, each line cut at `kCanonicalLineLimit` bytes.
  bool canonical = false;
  /// A carriage return ends a line as a line feed does.
  bool carriage_return_ends_line = false;
};
std::expected<TerminalInputMode, IoError> terminal_input_mode(int master_fd);

/// A close-on-exec duplicate of `fd` (it shares the open file, and so O_NONBLOCK).
std::expected<UniqueFd, IoError> duplicate_fd(int fd);

/// Why a wait for a descriptor ended.
enum class WaitResult { Ready, Woken, TimedOut };

/// Sleeps until `fd` is ready for `events` (POLLIN or POLLOUT), `wake_fd` (when
/// not -1) becomes readable, or `timeout` passes (negative: no limit). EINTR restarts
/// the wait with what is left of the timeout.
std::expected<WaitResult, IoError> wait_for_fd(int fd, short events, int wake_fd,
                                               std::chrono::milliseconds timeout);

/// One read of terminal output from a non-blocking master. Waits while nothing is
/// there; 0 means end of output: the slave side is closed (EIO) or `wake_fd` was signalled.
std::expected<size_t, IoError> read_terminal_output(int master_fd, std::span<char> buffer,
                                                    int wake_fd);

}  // namespace plax::platform
