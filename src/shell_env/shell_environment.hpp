#pragma once

// The process-wide captured shell environment: one cached copy, renewed by
// capture jobs on a thread the state owns, waited for under a deadline, handed
// out as snapshots with a warning whenever the capture did not succeed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "shell_env/process_environment.hpp"

namespace plax {

/// A copy of the captured environment, with a warning when the call waited for a
/// capture that did not succeed or the component is closed.
struct ShellEnvironmentSnapshot {
  EnvironmentMap env;
  std::optional<std::string> warning;
};

/// One cache of the shell environment with its capture jobs. The program uses the
/// process-wide instance through the free functions below; tests build their own
/// with their own capture procedure.
class ShellEnvironmentState {
 public:
  using Clock = std::chrono::steady_clock;
  /// Receives the job's cancellation flag and time-out; returns the map or an error.
  using CaptureFn = std::function<std::expected<EnvironmentMap, IoError>(
      const std::atomic<bool>& cancel_requested, std::chrono::seconds timeout)>;
  using FallbackFn = std::function<EnvironmentMap()>;
  using LineWriter = std::function<void(std::string_view line)>;

  struct Options {
    CaptureFn capture;
    FallbackFn fallback;
    /// Bounds how long a snapshot waits for a job beyond its time-out less 5 s.
    std::chrono::nanoseconds wait_slack = std::chrono::milliseconds(5500);
    bool metrics_enabled = false;
    /// Where diagnostic lines go; standard error when empty.
    LineWriter write_line;
  };

  /// What the state holds right now, for diagnostics.
  struct Inspection {
    bool closed = false;
    bool has_captured = false;
    bool job_in_flight = false;
    int timeout_class = 0;
    int consecutive_failures = 0;
    uint64_t jobs_started = 0;
    /// The delay after which the cached map became or becomes stale.
    std::optional<std::chrono::seconds> cache_delay;
  };

  explicit ShellEnvironmentState(Options options);
  ShellEnvironmentState(const ShellEnvironmentState&) = delete;
  ShellEnvironmentState& operator=(const ShellEnvironmentState&) = delete;
  ~ShellEnvironmentState();

  /// A copy of the cached map. Waits for a capture when nothing is cached or when
  /// `force` is set (joining a capture already running instead of starting one).
  ShellEnvironmentSnapshot snapshot(bool force);

  /// Stops the component: no new jobs, a running one is asked to cancel and given
  /// up to 500 ms to finish. A job that overruns that grace keeps its thread, which
  /// `shut_down()` joins.
  void close();

  /// Closes the component, then joins the capture thread, however long it takes.
  /// The destructor does this.
  void shut_down();

  /// Makes the cached map stale, so that the next unforced snapshot renews it in
  /// the background.
  void mark_cache_stale();

  Inspection inspect() const;

  struct Inner;

 private:
  std::unique_ptr<Inner> inner_;
};

/// A snapshot of the process-wide state. Every consumer passes false; only the
/// refresh command forces a new capture.
ShellEnvironmentSnapshot shell_environment_snapshot(bool force);

/// Closes the process-wide state and joins its capture thread; called once by the
/// exit handler.
void close_shell_environment();

/// The refresh command: a forced snapshot on a worker thread; succeeds with the
/// refreshed `PATH` value or fails with "Shell environment refresh worker failed.".
std::expected<std::string, std::string> refresh_shell_environment();

}  // namespace plax
