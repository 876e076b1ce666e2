#pragma once

// Two runners that execute a short-lived external program to completion from
// blocking code, collect its standard output and standard error, and never let
// the caller wait much past a deadline in whole seconds.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "platform/child_process.hpp"
#include "platform/io_error.hpp"

namespace plax {

/// The command a caller prepares: program, arguments, environment additions,
/// working folder and where each standard stream goes. Every child is started in
/// a session and process group of its own, without a controlling terminal.
using PreparedCommand = platform::ChildCommand;

/// How much of each output stream `spawn_blocking_command` keeps by default.
inline constexpr size_t kBlockingCommandOutputCap = 8 * 1024 * 1024;

/// What a finished command wrote and how it ended. A stream that was not piped is empty.
struct CommandOutput {
  std::string stdout;
  std::string stderr;
  /// The exit status, or 128 plus the signal number when a signal ended the child.
  uint32_t exit_code = 0;
  /// Set when the stream wrote more than the cap: only its first part is kept.
  bool stdout_truncated = false;
  bool stderr_truncated = false;
};

/// The outcome of `spawn_blocking_command`: completed (any exit code), timed out, or failed.
class BlockingCommandResult {
 public:
  enum class Kind { Completed, TimedOut, Failed };

  static BlockingCommandResult completed(CommandOutput output) {
    return BlockingCommandResult(std::move(output));
  }
  static BlockingCommandResult timed_out() { return BlockingCommandResult(TimedOutTag{}); }
  static BlockingCommandResult failed(IoError error) {
    return BlockingCommandResult(std::move(error));
  }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  /// The output of a completed run, else nullptr.
  const CommandOutput* output() const { return std::get_if<CommandOutput>(&value_); }
  /// The error of a failed run, else nullptr.
  const IoError* error() const { return std::get_if<IoError>(&value_); }

 private:
  struct TimedOutTag {};
  template <typename T>
  explicit BlockingCommandResult(T value) : value_(std::move(value)) {}
  std::variant<CommandOutput, TimedOutTag, IoError> value_;
};

/// Runs `command` to completion and returns its output, `TimedOut` when it has not
/// finished (with its output streams closed) within `timeout_seconds`, or `Failed`
/// when it could not be started or watched. At the deadline the child's whole
/// process group is terminated and reaped before this returns. Each piped stream
/// keeps at most `output_cap_bytes`; the rest is read and dropped so the child can
/// finish, and the stream is marked truncated.
BlockingCommandResult spawn_blocking_command(const PreparedCommand& command,
                                             uint64_t timeout_seconds,
                                             size_t output_cap_bytes = kBlockingCommandOutputCap);

/// Like `spawn_blocking_command`, for inspections that may write much or must stop
/// on request: each piped stream may carry at most `output_limit_bytes`, and a
/// raised `cancel_flag` stops the run. Errors: "inspection cancelled" (interrupted),
/// "inspection output limit exceeded" (invalid data), "inspection command timed out"
/// (timed out), or the error of starting or watching the child.
std::expected<CommandOutput, IoError> run_inspection_command(const PreparedCommand& command,
                                                             uint64_t timeout_seconds,
                                                             uint64_t output_limit_bytes,
                                                             const std::atomic<bool>& cancel_flag);

}  // namespace plax
