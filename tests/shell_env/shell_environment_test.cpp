#include "shell_env/shell_environment.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace plax {
namespace {

using namespace std::chrono_literals;
using Result = std::expected<EnvironmentMap, IoError>;

/// A capture procedure driven by the test: it answers from a script and can be
/// told to hang until released or cancelled.
struct ScriptedCapture {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Result> answers;
  bool hold = false;
  bool throw_next = false;
  std::vector<int64_t> timeouts;

  Result run(const std::atomic<bool>& cancel, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex);
    timeouts.push_back(timeout.count());
    while (hold && !cancel.load()) changed.wait_for(lock, 5ms);
    if (throw_next) {
      throw_next = false;
      throw std::runtime_error("boom");
    }
    if (answers.empty()) return EnvironmentMap{{"SOURCE", "captured"}};
    Result answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
};

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

struct Fixture {
  std::shared_ptr<ScriptedCapture> capture = std::make_shared<ScriptedCapture>();
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::unique_ptr<ShellEnvironmentState> state;

  explicit Fixture(std::chrono::milliseconds wait_slack = 5500ms, bool metrics = false) {
    ShellEnvironmentState::Options options;
    options.capture = [capture = capture](const std::atomic<bool>& cancel,
                                          std::chrono::seconds timeout) {
      return capture->run(cancel, timeout);
    };
    options.fallback = [] { return EnvironmentMap{{"SOURCE", "fallback"}}; };
    options.wait_slack = wait_slack;
    options.metrics_enabled = metrics;
    options.write_line = [lines = lines](std::string_view line) {
      std::lock_guard lock(lines->mutex);
      lines->lines.emplace_back(line);
    };
    state = std::make_unique<ShellEnvironmentState>(std::move(options));
  }

  void wait_until_idle() {
    for (int i = 0; i < 2000 && state->inspect().job_in_flight; ++i)
      std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(state->inspect().job_in_flight);
  }

  /// Runs one unforced background renewal to its end.
  void renew() {
    state->mark_cache_stale();
    state->snapshot(false);
    wait_until_idle();
  }
};

TEST(ShellEnvironmentState, FirstSnapshotWaitsForTheCaptureAndLaterOnesUseTheCache) {
  Fixture f;
  auto first = f.state->snapshot(false);
  EXPECT_EQ(first.env.at("SOURCE"), "captured");
  EXPECT_EQ(first.env.at("LC_CTYPE"), "C.UTF-8");
  EXPECT_EQ(first.warning, std::nullopt);
  EXPECT_EQ(f.lines->take(),
            std::vector<std::string>{
                "[ShellEnv] capture outcome=ready timeout_seconds=5 fallback=false"});

  auto second = f.state->snapshot(false);
  EXPECT_EQ(second.env, first.env);
  EXPECT_EQ(second.warning, std::nullopt);
  EXPECT_TRUE(f.lines->take().empty());
  EXPECT_EQ(f.state->inspect().jobs_started, 1u);
  EXPECT_EQ(f.state->inspect().cache_delay, std::chrono::seconds(600));
}

TEST(ShellEnvironmentState, AHangingCaptureGivesTheFallbackAndRaisesLaterTimeouts) {
  Fixture f(50ms);
  f.capture->hold = true;
  auto snapshot = f.state->snapshot(false);
  EXPECT_EQ(snapshot.env.at("SOURCE"), "fallback");
  EXPECT_EQ(snapshot.warning,
            "Login shell timed out after 5 seconds. Using the fallback environment.");
  // The abandoned job was told to cancel, so its late answer counts as a time-out.
  f.wait_until_idle();
  EXPECT_EQ(f.lines->take(),
            std::vector<std::string>{
                "[ShellEnv] capture outcome=timeout timeout_seconds=5 fallback=true"});
  EXPECT_EQ(f.state->inspect().timeout_class, 1);

  f.capture->hold = false;
  f.capture->answers = {std::unexpected(IoError{IoErrorKind::TimedOut, "slow"}),
                        std::unexpected(IoError{IoErrorKind::TimedOut, "slow"}),
                        std::unexpected(IoError{IoErrorKind::NotFound, "gone"})};
  f.renew();
  f.renew();
  f.renew();
  f.renew();
  EXPECT_EQ(f.capture->timeouts, (std::vector<int64_t>{5, 15, 30, 30, 5}));
  // Unforced snapshots never carry a warning, and the served map stayed the fallback.
  auto later = f.state->snapshot(false);
  EXPECT_EQ(later.warning, std::nullopt);
  EXPECT_EQ(later.env.at("SOURCE"), "captured");
}

TEST(ShellEnvironmentState, RetryDelaysGrowWithConsecutiveFailuresAndResetOnSuccess) {
  Fixture f;
  f.state->snapshot(false);
  auto failure = [] { return Result(std::unexpected(IoError{IoErrorKind::Other, "x"})); };
  f.capture->answers = {failure(), failure(), failure(), failure()};
  std::vector<int64_t> delays;
  for (int i = 0; i < 5; ++i) {
    f.renew();
    delays.push_back(f.state->inspect().cache_delay->count());
  }
  EXPECT_EQ(delays, (std::vector<int64_t>{30, 60, 300, 300, 600}));
  // The failures kept serving the last captured map.
  EXPECT_EQ(f.state->snapshot(false).env.at("SOURCE"), "captured");
  // "failed" is logged once for four failures in a row, then "ready" again.
  EXPECT_EQ(f.lines->take(),
            (std::vector<std::string>{
                "[ShellEnv] capture outcome=ready timeout_seconds=5 fallback=false",
                "[ShellEnv] capture outcome=failed timeout_seconds=5 fallback=false",
                "[ShellEnv] capture outcome=ready timeout_seconds=5 fallback=false"}));
}

TEST(ShellEnvironmentState, AForcedSnapshotJoinsTheRunningJobInsteadOfStartingOne) {
  Fixture f;
  f.state->snapshot(false);
  f.capture->hold = true;
  f.state->mark_cache_stale();
  f.state->snapshot(false);  // starts an unforced background job
  std::jthread releaser([&] {
    std::this_thread::sleep_for(50ms);
    f.capture->release();
  });
  auto forced = f.state->snapshot(true);
  EXPECT_EQ(forced.warning, std::nullopt);
  EXPECT_EQ(f.capture->timeouts, (std::vector<int64_t>{5, 5}));
  EXPECT_EQ(f.state->inspect().jobs_started, 2u);
}

TEST(ShellEnvironmentState, AFailedFirstCaptureWarnsAndFallsBack) {
  Fixture f(5500ms, true);
  f.capture->answers = {std::unexpected(IoError{IoErrorKind::InvalidData, "junk"})};
  auto snapshot = f.state->snapshot(false);
  EXPECT_EQ(snapshot.env.at("SOURCE"), "fallback");
  EXPECT_EQ(snapshot.warning,
            "Login shell returned an invalid environment. Using the fallback environment.");
  auto lines = f.lines->take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[ShellEnv] capture outcome=invalid_output timeout_seconds=5 fallback=true");
  EXPECT_TRUE(lines[1].starts_with("shell_env generation=1 outcome=invalid_output duration_ms="));
  EXPECT_TRUE(lines[1].ends_with(" waiters=1 fallback=true env_bytes=33")) << lines[1];

  f.capture->throw_next = true;
  auto forced = f.state->snapshot(true);
  EXPECT_EQ(forced.warning,
            "Login shell environment capture failed. Using the fallback environment.");
  EXPECT_EQ(f.capture->timeouts.back(), 30);
}

TEST(ShellEnvironmentState, AfterCloseSnapshotsAreServedWithTheCancelledWarning) {
  Fixture f;
  f.state->snapshot(false);
  f.capture->hold = true;
  f.state->mark_cache_stale();
  f.state->snapshot(false);
  f.state->close();
  // The running job saw the cancellation and ended as "cancelled" without touching the cache.
  EXPECT_FALSE(f.state->inspect().job_in_flight);
  EXPECT_EQ(f.state->inspect().cache_delay, std::chrono::seconds(600));
  auto lines = f.lines->take();
  EXPECT_EQ(lines.back(), "[ShellEnv] capture outcome=cancelled timeout_seconds=5 fallback=false");

  auto snapshot = f.state->snapshot(true);
  EXPECT_EQ(snapshot.env.at("SOURCE"), "captured");
  EXPECT_EQ(snapshot.warning,
            "Login shell environment capture was cancelled. Using the last captured environment.");
  EXPECT_EQ(f.state->inspect().jobs_started, 2u);
}

TEST(ShellEnvironmentState, ASnapshotWaitsOnlyUntilItsDeadlineAndShutDownJoinsTheCapture) {
  // A capture that ignores cancellation until close() has given up on it, as a stuck
  // login shell would, and is still busy for a moment after that.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool grace_over = false;
    std::atomic<bool> capture_ended{false};
  };
  auto gate = std::make_shared<Gate>();
  ShellEnvironmentState::Options options;
  options.capture = [gate](const std::atomic<bool>&, std::chrono::seconds) -> Result {
    {
      std::unique_lock lock(gate->mutex);
      gate->changed.wait(lock, [&] { return gate->grace_over; });
    }
    std::this_thread::sleep_for(50ms);
    gate->capture_ended = true;
    return EnvironmentMap{{"SOURCE", "captured"}};
  };
  options.fallback = [] { return EnvironmentMap{{"SOURCE", "fallback"}}; };
  options.wait_slack = 20ms;
  options.write_line = [gate](std::string_view line) {
    if (line != "[ShellEnv] Capture cleanup exceeded shutdown grace") return;
    std::lock_guard lock(gate->mutex);
    gate->grace_over = true;
    gate->changed.notify_all();
  };
  auto state = std::make_unique<ShellEnvironmentState>(std::move(options));

  auto snapshot = state->snapshot(false);
  EXPECT_EQ(snapshot.env.at("SOURCE"), "fallback");
  EXPECT_EQ(snapshot.warning,
            "Login shell timed out after 5 seconds. Using the fallback environment.");
  EXPECT_TRUE(state->inspect().job_in_flight);
  EXPECT_FALSE(gate->capture_ended);

  state.reset();
  EXPECT_TRUE(gate->capture_ended);
}

TEST(ProcessShellEnvironment, RefreshReturnsTheCapturedPath) {
  auto path = refresh_shell_environment();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, shell_environment_snapshot(false).env.at("PATH"));
}

}  // namespace
}  // namespace plax
