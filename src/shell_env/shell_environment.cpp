#include "shell_env/shell_environment.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/log.hpp"

namespace plax {

using namespace std::chrono_literals;
using Clock = ShellEnvironmentState::Clock;

namespace {

/// The outcome of a job, recorded once: absent until then; then a warning or none.
struct OutcomeCell {
  std::optional<std::optional<std::string>> value;
};

struct CaptureJob {
  Clock::time_point started_at;
  std::chrono::seconds timeout{0};
  std::shared_ptr<std::atomic<bool>> cancel_requested;
  std::shared_ptr<OutcomeCell> outcome_warning;
  uint64_t generation = 0;
  uint64_t waiters = 0;
  bool deadline_expired = false;
};

struct CachedEnvironment {
  EnvironmentMap env;
  Clock::time_point refresh_at;
  std::chrono::seconds delay{0};
};

const char* outcome_name(const std::expected<EnvironmentMap, IoError>& result) {
  if (result) return "ready";
  switch (result.error().kind) {
    case IoErrorKind::InvalidData:
      return "invalid_output";
    case IoErrorKind::TimedOut:
      return "timeout";
    case IoErrorKind::Interrupted:
      return "cancelled";
    default:
      return "failed";
  }
}

size_t environment_bytes(const EnvironmentMap& env) {
  size_t total = 0;
  for (const auto& [name, value] : env) total += name.size() + value.size() + 2;
  return total;
}

}  // namespace

struct ShellEnvironmentState::Inner {
  Options options;
  mutable std::mutex mutex;
  /// The thread of the latest capture job. At most one job runs at a time, so the
  /// previous thread is past its last use of the state when the next job starts.
  std::thread worker;
  std::condition_variable changed;
  std::optional<CaptureJob> in_flight;
  std::optional<CachedEnvironment> cached;
  uint64_t next_generation = 0;
  std::optional<std::string> last_logged_outcome;
  bool closed = false;
  bool has_captured = false;
  int timeout_class = 0;
  int consecutive_failures = 0;

  void write(std::string_view line) {
    if (options.write_line) {
      options.write_line(line);
    } else {
      log_raw_line(line);
    }
  }

  EnvironmentMap fallback_with_locale() {
    EnvironmentMap env = options.fallback ? options.fallback() : EnvironmentMap{};
    ensure_utf8_locale(env);
    return env;
  }

  EnvironmentMap cached_or_fallback() { return cached ? cached->env : fallback_with_locale(); }

  /// Starts a job (lock held) and returns its outcome cell.
  std::shared_ptr<OutcomeCell> start_capture_job(bool force) {
    ++next_generation;
    CaptureJob job;
    job.started_at = Clock::now();
    job.timeout = force ? 30s : timeout_class == 0 ? 5s : timeout_class == 1 ? 15s : 30s;
    job.cancel_requested = std::make_shared<std::atomic<bool>>(false);
    job.outcome_warning = std::make_shared<OutcomeCell>();
    job.generation = next_generation;
    auto outcome = job.outcome_warning;
    auto cancel = job.cancel_requested;
    auto timeout = job.timeout;
    auto generation = job.generation;
    in_flight = std::move(job);

    // The previous job has recorded its outcome under this lock and touches nothing
    // after that, so this join returns at once.
    if (worker.joinable()) worker.join();
    try {
      worker = std::thread(
          [this, cancel, timeout, generation] { run_capture_job(*cancel, timeout, generation); });
      pthread_setname_np(worker.native_handle(), "plax-shell-env");
    } catch (const std::exception& error) {
      complete_capture_job(generation, std::unexpected(IoError{IoErrorKind::Other, error.what()}));
    }
    return outcome;
  }

  /// Runs on the capture thread; the procedure itself never runs under the lock.
  void run_capture_job(const std::atomic<bool>& cancel, std::chrono::seconds timeout,
                       uint64_t generation) {
    std::expected<EnvironmentMap, IoError> result =
        std::unexpected(IoError{IoErrorKind::Other, "shell capture panicked"});
    try {
      if (options.capture) result = options.capture(cancel, timeout);
    } catch (...) {
      result = std::unexpected(IoError{IoErrorKind::Other, "shell capture panicked"});
    }
    std::lock_guard lock(mutex);
    complete_capture_job(generation, std::move(result));
  }

  /// Records a finished job (lock held).
  void complete_capture_job(uint64_t generation, std::expected<EnvironmentMap, IoError> result) {
    if (!in_flight || in_flight->generation != generation) return;
    CaptureJob job = std::move(*in_flight);
    in_flight.reset();

    if (closed) {
      result = std::unexpected(IoError{IoErrorKind::Interrupted, "shell capture cancelled"});
    } else if (job.deadline_expired) {
      result = std::unexpected(IoError{IoErrorKind::TimedOut, "shell capture deadline expired"});
    } else if (job.cancel_requested->load()) {
      result = std::unexpected(IoError{IoErrorKind::Interrupted, "shell capture cancelled"});
    }
    const std::string outcome = outcome_name(result);
    const uint64_t timeout_seconds = static_cast<uint64_t>(job.timeout.count());

    if (!job.outcome_warning->value) {
      if (result) {
        job.outcome_warning->value = std::optional<std::string>{};
      } else {
        job.outcome_warning->value =
            capture_warning_text(result.error().kind, timeout_seconds, has_captured);
      }
    }
    const bool fallback = !result && !has_captured;

    if (!closed) {
      EnvironmentMap env;
      std::chrono::seconds delay;
      if (result) {
        has_captured = true;
        timeout_class = 0;
        consecutive_failures = 0;
        env = std::move(*result);
        delay = 600s;
      } else {
        timeout_class =
            result.error().kind == IoErrorKind::TimedOut ? std::min(timeout_class + 1, 2) : 0;
        int failures = consecutive_failures + 1;
        consecutive_failures = std::min(failures, 3);
        delay = failures == 1 ? 30s : failures == 2 ? 60s : 300s;
        if (cached) {
          env = std::move(cached->env);
          cached.reset();
        } else {
          env = options.fallback ? options.fallback() : EnvironmentMap{};
        }
      }
      ensure_utf8_locale(env);
      cached = CachedEnvironment{std::move(env), Clock::now() + delay, delay};
    }

    if (!last_logged_outcome || *last_logged_outcome != outcome) {
      write(fmt::format("[ShellEnv] capture outcome={} timeout_seconds={} fallback={}", outcome,
                        timeout_seconds, fallback));
      last_logged_outcome = outcome;
    }
    if (options.metrics_enabled) {
      auto duration =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - job.started_at);
      write(fmt::format(
          "shell_env generation={} outcome={} duration_ms={} waiters={} fallback={} env_bytes={}",
          job.generation, outcome, duration.count(), job.waiters, fallback,
          cached ? environment_bytes(cached->env) : 0));
    }
    changed.notify_all();
  }
};

ShellEnvironmentState::ShellEnvironmentState(Options options) : inner_(std::make_unique<Inner>()) {
  inner_->options = std::move(options);
}

ShellEnvironmentState::~ShellEnvironmentState() { shut_down(); }

ShellEnvironmentSnapshot ShellEnvironmentState::snapshot(bool force) {
  Inner& s = *inner_;
  std::unique_lock lock(s.mutex);
  ShellEnvironmentSnapshot result;

  if (s.closed) {
    result.env = s.cached_or_fallback();
    result.warning = capture_warning_text(IoErrorKind::Interrupted, 0, s.has_captured);
    return result;
  }

  if (!force && s.cached) {
    result.env = s.cached->env;
    if (Clock::now() >= s.cached->refresh_at && !s.in_flight) s.start_capture_job(false);
    return result;
  }

  std::shared_ptr<OutcomeCell> outcome =
      s.in_flight ? s.in_flight->outcome_warning : s.start_capture_job(force);
  if (s.in_flight && s.in_flight->outcome_warning == outcome) {
    const uint64_t generation = s.in_flight->generation;
    const auto extra = std::max<Clock::duration>(s.in_flight->timeout - 5s, Clock::duration{0});
    const auto wait_deadline = s.in_flight->started_at +
                               std::chrono::duration_cast<Clock::duration>(s.options.wait_slack) +
                               extra;
    ++s.in_flight->waiters;
    while (true) {
      if (s.closed || !s.in_flight || s.in_flight->generation != generation) break;
      if (Clock::now() >= wait_deadline) {
        CaptureJob& job = *s.in_flight;
        job.deadline_expired = true;
        job.cancel_requested->store(true);
        if (!job.outcome_warning->value) {
          job.outcome_warning->value = capture_warning_text(
              IoErrorKind::TimedOut, static_cast<uint64_t>(job.timeout.count()), s.has_captured);
        }
        if (!s.cached) {
          s.cached = CachedEnvironment{s.fallback_with_locale(), Clock::now() + 30s, 30s};
        }
        break;
      }
      s.changed.wait_until(lock, std::chrono::ceil<std::chrono::milliseconds>(wait_deadline));
    }
  }
  if (outcome->value) {
    result.warning = *outcome->value;
  } else {
    result.warning = capture_warning_text(IoErrorKind::Interrupted, 0, s.has_captured);
  }
  result.env = s.cached_or_fallback();
  return result;
}

void ShellEnvironmentState::close() {
  Inner& s = *inner_;
  const auto grace_deadline = Clock::now() + 500ms;
  std::unique_lock lock(s.mutex);
  if (s.closed && !s.in_flight) return;
  s.closed = true;
  if (s.in_flight) s.in_flight->cancel_requested->store(true);
  s.changed.notify_all();
  while (s.in_flight) {
    if (s.changed.wait_until(lock, grace_deadline) == std::cv_status::timeout && s.in_flight) {
      lock.unlock();
      s.write("[ShellEnv] Capture cleanup exceeded shutdown grace");
      return;
    }
  }
}

void ShellEnvironmentState::shut_down() {
  close();
  std::thread worker;
  {
    std::lock_guard lock(inner_->mutex);
    worker = std::move(inner_->worker);
  }
  if (worker.joinable()) worker.join();
}

void ShellEnvironmentState::mark_cache_stale() {
  std::lock_guard lock(inner_->mutex);
  if (inner_->cached) inner_->cached->refresh_at = Clock::now();
}

ShellEnvironmentState::Inspection ShellEnvironmentState::inspect() const {
  std::lock_guard lock(inner_->mutex);
  Inspection view;
  view.closed = inner_->closed;
  view.has_captured = inner_->has_captured;
  view.job_in_flight = inner_->in_flight.has_value();
  view.timeout_class = inner_->timeout_class;
  view.consecutive_failures = inner_->consecutive_failures;
  view.jobs_started = inner_->next_generation;
  if (inner_->cached) view.cache_delay = inner_->cached->delay;
  return view;
}

namespace {

ShellEnvironmentState& process_shell_environment() {
  // Destroyed at exit, which joins a capture still running (the capture here never blocks).
  static ShellEnvironmentState state([] {
    ShellEnvironmentState::Options options;
    options.capture = [](const std::atomic<bool>&,
                         std::chrono::seconds) -> std::expected<EnvironmentMap, IoError> {
      return build_process_environment();
    };
    options.fallback = [] { return build_process_environment(); };
    const char* metrics = std::getenv("PLAX_SHELL_ENV_METRICS");
    options.metrics_enabled = metrics != nullptr && std::string_view(metrics) == "1";
    return options;
  }());
  return state;
}

}  // namespace

ShellEnvironmentSnapshot shell_environment_snapshot(bool force) {
  return process_shell_environment().snapshot(force);
}

void close_shell_environment() { process_shell_environment().shut_down(); }

std::expected<std::string, std::string> refresh_shell_environment() {
  ShellEnvironmentSnapshot snapshot;
  try {
    auto worker = std::async(std::launch::async, [] { return shell_environment_snapshot(true); });
    snapshot = worker.get();
  } catch (...) {
    return std::unexpected(std::string("Shell environment refresh worker failed."));
  }
  if (auto path = snapshot.env.find("PATH"); path != snapshot.env.end()) return path->second;
  if (const char* path = std::getenv("PATH")) return std::string(path);
  return std::string();
}

}  // namespace plax
