#include "blocking_command/blocking_command.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/inspection_bounds.hpp"
#include "platform/pipe_reader.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::ChildProcess;
using platform::inspection_cancelled;
using platform::inspection_output_limit_exceeded;
using platform::inspection_timed_out;
using platform::OverLimit;
using platform::PipeReader;
using platform::ReadLimit;

/// How long the group gets between SIGTERM and SIGKILL.
constexpr auto kTerminateGrace = 500ms;
/// How long readers may take to see the end of output once the group is gone. A
/// process that left the group can hold the pipe open for ever, so the readers
/// are stopped after this.
constexpr auto kReaderDrain = 1s;

/// The reader threads of one run, one per piped output stream.
struct Readers {
  std::optional<PipeReader> out;
  std::optional<PipeReader> err;

  bool wait_until(Clock::time_point deadline) const {
    return (!out || out->wait_finished_until(deadline)) &&
           (!err || err->wait_finished_until(deadline));
  }
  bool all_finished() const { return (!out || out->finished()) && (!err || err->finished()); }

  /// Gives the readers a short while to finish on their own, then stops them.
  void drain_and_stop() {
    wait_until(Clock::now() + kReaderDrain);
    if (out) out->stop();
    if (err) err->stop();
  }

  CommandOutput take(uint32_t exit_code) {
    CommandOutput output;
    if (out) {
      output.stdout = out->take();
      output.stdout_truncated = out->cut();
    }
    if (err) {
      output.stderr = err->take();
      output.stderr_truncated = err->cut();
    }
    output.exit_code = exit_code;
    return output;
  }
};

std::expected<Readers, IoError> start_readers(ChildProcess& child,
                                              const std::optional<ReadLimit>& limit) {
  Readers readers;
  if (auto fd = child.take_stdout()) {
    auto reader = PipeReader::start(std::move(fd), limit, "plax-cmd-out");
    if (!reader) return std::unexpected(reader.error());
    readers.out.emplace(std::move(*reader));
  }
  if (auto fd = child.take_stderr()) {
    auto reader = PipeReader::start(std::move(fd), limit, "plax-cmd-err");
    if (!reader) return std::unexpected(reader.error());
    readers.err.emplace(std::move(*reader));
  }
  return readers;
}

/// Terminates the child's whole process group and reaps the child.
std::expected<void, IoError> kill_and_reap(ChildProcess& child) {
  return child.terminate_group_and_reap(kTerminateGrace);
}

std::chrono::milliseconds time_left(Clock::time_point deadline, std::chrono::milliseconds cap) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return std::clamp(left, 0ms, cap);
}

Clock::time_point deadline_after(uint64_t timeout_seconds) {
  // Far-future deadlines are clamped so that the addition cannot overflow.
  constexpr uint64_t kMaxSeconds = 100ull * 365 * 24 * 3600;
  return Clock::now() + std::chrono::seconds(std::min(timeout_seconds, kMaxSeconds));
}

/// Says in the log which stream of which program was cut, so a short answer is not a mystery.
void log_truncation(const PreparedCommand& command, const CommandOutput& output, size_t cap) {
  if (output.stdout_truncated) {
    log_info("BlockingCommand", "standard output of {} cut after {} bytes", command.program, cap);
  }
  if (output.stderr_truncated) {
    log_info("BlockingCommand", "standard error of {} cut after {} bytes", command.program, cap);
  }
}

}  // namespace

BlockingCommandResult spawn_blocking_command(const PreparedCommand& command,
                                             uint64_t timeout_seconds, size_t output_cap_bytes) {
  auto child = ChildProcess::spawn(command);
  if (!child) return BlockingCommandResult::failed(child.error());
  auto readers = start_readers(
      *child, ReadLimit{std::min(output_cap_bytes, SIZE_MAX - 1), nullptr, OverLimit::Discard});
  if (!readers) {
    (void)kill_and_reap(*child);
    return BlockingCommandResult::failed(readers.error());
  }
  const auto deadline = deadline_after(timeout_seconds);

  while (true) {
    auto status = child->try_wait();
    if (!status) {
      auto cleanup = kill_and_reap(*child);
      readers->drain_and_stop();
      if (!cleanup) {
        return BlockingCommandResult::failed(IoError{
            status.error().kind, fmt::format("{}; child cleanup also failed: {}",
                                             status.error().message, cleanup.error().message)});
      }
      return BlockingCommandResult::failed(status.error());
    }
    if (status->has_value()) {
      if (readers->wait_until(deadline)) {
        (void)child->reap();
        CommandOutput output = readers->take(**status);
        log_truncation(command, output, output_cap_bytes);
        return BlockingCommandResult::completed(std::move(output));
      }
      // The child has ended but something it started still holds its output open.
      auto cleanup = kill_and_reap(*child);
      readers->drain_and_stop();
      if (!cleanup) return BlockingCommandResult::failed(cleanup.error());
      return BlockingCommandResult::timed_out();
    }
    if (Clock::now() >= deadline) {
      auto cleanup = kill_and_reap(*child);
      readers->drain_and_stop();
      if (!cleanup) return BlockingCommandResult::failed(cleanup.error());
      return BlockingCommandResult::timed_out();
    }
    (void)child->wait_for_exit(time_left(deadline, 25ms));
  }
}

std::expected<CommandOutput, IoError> run_inspection_command(const PreparedCommand& command,
                                                             uint64_t timeout_seconds,
                                                             uint64_t output_limit_bytes,
                                                             const std::atomic<bool>& cancel_flag) {
  if (cancel_flag.load()) {
    return std::unexpected(inspection_cancelled());
  }
  auto child = ChildProcess::spawn(command);
  if (!child) return std::unexpected(child.error());
  auto limit_exceeded = std::make_shared<std::atomic<bool>>(false);
  ReadLimit limit{static_cast<size_t>(std::min<uint64_t>(output_limit_bytes, SIZE_MAX - 1)),
                  limit_exceeded};
  auto readers = start_readers(*child, limit);
  if (!readers) {
    (void)kill_and_reap(*child);
    return std::unexpected(readers.error());
  }
  const auto deadline = deadline_after(timeout_seconds);

  std::optional<IoError> stop_reason;
  while (true) {
    if (cancel_flag.load()) {
      stop_reason = inspection_cancelled();
      break;
    }
    if (limit_exceeded->load()) {
      stop_reason = inspection_output_limit_exceeded();
      break;
    }
    if (Clock::now() >= deadline) {
      stop_reason = inspection_timed_out();
      break;
    }
    auto status = child->try_wait();
    if (!status) {
      (void)kill_and_reap(*child);
      readers->drain_and_stop();
      return std::unexpected(status.error());
    }
    if (status->has_value() && readers->all_finished()) {
      // A reader may have gone over the limit on its last read: the next pass reports it.
      if (!limit_exceeded->load()) {
        (void)child->reap();
        return readers->take(**status);
      }
      continue;
    }
    if (status->has_value()) {
      readers->wait_until(std::min(deadline, Clock::now() + 5ms));
    } else {
      (void)child->wait_for_exit(time_left(deadline, 5ms));
    }
  }

  auto cleanup = kill_and_reap(*child);
  readers->drain_and_stop();
  if (!cleanup) return std::unexpected(cleanup.error());
  return std::unexpected(*stop_reason);
}

}  // namespace plax
