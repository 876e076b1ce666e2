#pragma once

// Watches, per process, the output that follows an input and tells the summary scheduler
// once per output generation that the program went quiet (idle) or kept producing output
// for a whole activity window (busy). Time is always passed in by the caller.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/poison_mutex.hpp"

namespace plax {

using ReadyClock = std::chrono::steady_clock;

/// Quiet time after the last output that makes a process idle.
inline constexpr std::chrono::seconds kReadyQuietWindow{4};
/// The busy activity window while the tracker's fixed-window flag is set.
inline constexpr std::chrono::seconds kFixedBusyWindow{120};

enum class ReadyDispatchReason : std::uint8_t { idle_quiet_window = 0, busy_activity_window = 1 };

/// "idle_quiet_window" or "busy_activity_window".
std::string_view ready_dispatch_reason_name(ReadyDispatchReason reason) noexcept;

struct DispatchCandidate {
  ReadyClock::duration elapsed{};
  std::uint64_t process_id = 0;
  std::uint64_t sequence = 0;
  std::uint64_t generation = 0;
  ReadyDispatchReason reason = ReadyDispatchReason::idle_quiet_window;
};

/// What the scheduler answers to a dispatch: hold until an instant, go back to idle
/// tracking, or stop watching the process.
struct DispatchHold {
  enum class Kind : std::uint8_t { until, idle_tracking, stopped };
  Kind kind = Kind::idle_tracking;
  ReadyClock::time_point until{};
};

struct ReadyIdleEntry {
  std::uint64_t process_id = 0;
  bool idle_dispatched = false;
  std::uint64_t idle_generation = 0;
  bool busy_dispatched = false;
  std::uint64_t busy_generation = 0;
  bool quiet_wait_traced = false;
  std::uint64_t quiet_wait_generation = 0;
  std::optional<ReadyClock::time_point> last_output;
  std::optional<ReadyClock::time_point> activity_start;
  DispatchHold hold;
  ReadyDispatchReason hold_reason = ReadyDispatchReason::idle_quiet_window;
  std::uint64_t output_generation = 0;
  std::uint64_t dispatch_sequence = 0;
  bool armed = false;
  bool output_before_input_traced = false;
};

/// One evaluation pass: the candidates to check and when to evaluate again (none: only
/// when woken).
struct ReadyEvaluation {
  std::vector<DispatchCandidate> candidates;
  std::optional<ReadyClock::time_point> wake_at;
};

class ReadyIdleTracker {
 public:
  using WindowProvider = std::function<ReadyClock::duration()>;
  using TraceSink = std::function<void(std::string_view)>;
  using DispatchSink = std::function<DispatchHold(const DispatchCandidate&)>;

  /// trace: where decisions are traced; by default the summary debug switch decides.
  explicit ReadyIdleTracker(WindowProvider busy_window, TraceSink trace = {});

  /// After input was written into the process.
  void arm_input_ready_tracker(std::uint64_t process_id);
  /// After the process produced output at `now`.
  void note_ready_tracker_output(std::uint64_t process_id, ReadyClock::time_point now);

  /// One pass over the armed entries at `now`.
  ReadyEvaluation evaluate(ReadyClock::time_point now);
  /// Re-checks candidates in order and hands the valid ones to the sink, outside the lock;
  /// stops when the scheduler has shut down or the tracker is closed.
  void dispatch(const std::vector<DispatchCandidate>& candidates,
                const std::function<bool()>& scheduler_shut_down, const DispatchSink& sink);

  /// Waits until woken by an arm or an output report, or until the deadline; true when
  /// woken. A wake that came before the wait counts.
  bool wait_for_wake(ReadyClock::time_point deadline);

  /// Makes arming and output reports no-ops from now on.
  void close();
  void set_fixed_window(bool fixed) { fixed_window_ = fixed; }

  /// A copy of a process's entry, for inspection.
  std::optional<ReadyIdleEntry> entry(std::uint64_t process_id);

 private:
  bool still_valid(const DispatchCandidate& candidate);
  void wake();
  void trace(std::string_view text) const;

  bool closed_ = false;
  PoisonMutex<std::unordered_map<std::uint64_t, ReadyIdleEntry>> entries_;
  bool fixed_window_ = false;
  std::uint64_t sequence_ = 0;  // taken under the entry lock
  WindowProvider busy_window_;
  TraceSink trace_;
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  std::uint64_t wakes_ = 0;
  std::uint64_t wakes_seen_ = 0;
};

/// Whether the summary debug switch is on: "1", "on", "yes" or "true" after trimming and
/// lower-casing. Read once per process.
bool summary_debug_enabled();

}  // namespace plax
