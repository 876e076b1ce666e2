#include "process/instance/ready_idle_tracker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "common/log.hpp"

namespace plax {

namespace {

std::int64_t to_ms(ReadyClock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::uint64_t sat_inc(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

void earliest(std::optional<ReadyClock::time_point>& wake, ReadyClock::time_point at) {
  if (!wake || at < *wake) wake = at;
}

}  // namespace

std::string_view ready_dispatch_reason_name(ReadyDispatchReason reason) noexcept {
  return reason == ReadyDispatchReason::idle_quiet_window ? "idle_quiet_window"
                                                          : "busy_activity_window";
}

bool summary_debug_enabled() {
  static const bool enabled = [] {
    const char* raw = std::getenv("PLAX_SUMMARY_DEBUG");
    if (raw == nullptr) return false;
    std::string value(raw);
    const auto not_space = [](unsigned char c) { return std::isspace(c) == 0; };
    value.erase(value.begin(), std::find_if(value.begin(), value.end(), not_space));
    value.erase(std::find_if(value.rbegin(), value.rend(), not_space).base(), value.end());
    std::ranges::transform(value, value.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value == "1" || value == "on" || value == "yes" || value == "true";
  }();
  return enabled;
}

ReadyIdleTracker::ReadyIdleTracker(WindowProvider busy_window, TraceSink trace)
    : busy_window_(std::move(busy_window)), trace_(std::move(trace)) {}

void ReadyIdleTracker::trace(std::string_view text) const {
  if (trace_) {
    trace_(text);
  } else if (summary_debug_enabled()) {
    log_line("SummaryDebug", fmt::format("summary_scheduler {}", text));
  }
}

void ReadyIdleTracker::wake() {
  {
    std::lock_guard lock(wake_mutex_);
    ++wakes_;
  }
  wake_cv_.notify_all();
}

bool ReadyIdleTracker::wait_for_wake(ReadyClock::time_point deadline) {
  std::unique_lock lock(wake_mutex_);
  const bool woken = wake_cv_.wait_until(lock, deadline, [&] { return wakes_ != wakes_seen_; });
  wakes_seen_ = wakes_;
  return woken;
}

void ReadyIdleTracker::close() {
  if (auto guard = entries_.lock()) closed_ = true;
  wake();
}

void ReadyIdleTracker::arm_input_ready_tracker(std::uint64_t process_id) {
  {
    auto guard = entries_.lock();
    if (!guard || closed_) return;
    ReadyIdleEntry& e = (**guard)[process_id];
    e.process_id = process_id;
    if (!e.armed) {
      trace(fmt::format("arm: process_id={} next_output_generation={}", process_id,
                        sat_inc(e.output_generation)));
    }
    e.armed = true;
    e.output_before_input_traced = false;
  }
  wake();
}

void ReadyIdleTracker::note_ready_tracker_output(std::uint64_t process_id,
                                                 ReadyClock::time_point now) {
  {
    auto guard = entries_.lock();
    if (!guard || closed_) return;
    ReadyIdleEntry& e = (**guard)[process_id];
    e.process_id = process_id;
    if (!e.armed) {
      if (!e.output_before_input_traced) {
        trace(fmt::format("suppress: process_id={} reason=output_before_human_input", process_id));
        e.output_before_input_traced = true;
      }
      return;
    }
    e.output_generation = sat_inc(e.output_generation);
    const std::optional<ReadyClock::time_point> previous = e.last_output;
    e.last_output = now;
    e.quiet_wait_traced = false;
    if (!previous || now - *previous >= kReadyQuietWindow) {
      e.activity_start = now;
      e.busy_dispatched = false;
    } else if (!e.activity_start) {
      e.activity_start = now;
    }
    trace(fmt::format("output: process_id={} generation={} since_previous_ms={}", process_id,
                      e.output_generation,
                      previous ? std::to_string(to_ms(now - *previous)) : "first"));
  }
  wake();
}

ReadyEvaluation ReadyIdleTracker::evaluate(ReadyClock::time_point now) {
  ReadyEvaluation result;
  auto guard = entries_.lock();
  if (!guard) return result;
  const ReadyClock::duration busy_window =
      fixed_window_ ? ReadyClock::duration(kFixedBusyWindow) : busy_window_();
  for (auto& [id, e] : **guard) {
    if (!e.armed || !e.last_output || e.output_generation == 0) continue;
    if (e.hold.kind == DispatchHold::Kind::stopped) continue;
    if (e.hold.kind == DispatchHold::Kind::until) {
      // Held by the scheduler: look again once the hold has passed.
      if (now < e.hold.until) {
        earliest(result.wake_at, e.hold.until);
        continue;
      }
      e.hold = DispatchHold{};
    }
    const std::uint64_t generation = e.output_generation;
    const ReadyClock::duration idle = now - *e.last_output;
    const bool idle_done = e.idle_dispatched && e.idle_generation == generation;
    if (!idle_done) {
      if (idle >= kReadyQuietWindow) {
        e.idle_dispatched = true;
        e.idle_generation = generation;
        e.dispatch_sequence = ++sequence_;
        result.candidates.push_back(DispatchCandidate{idle, id, e.dispatch_sequence, generation,
                                                      ReadyDispatchReason::idle_quiet_window});
      } else {
        const ReadyClock::duration remaining = kReadyQuietWindow - idle;
        if (!e.quiet_wait_traced || e.quiet_wait_generation != generation) {
          e.quiet_wait_traced = true;
          e.quiet_wait_generation = generation;
          trace(
              fmt::format("suppress: process_id={} generation={} reason=waiting_for_quiet_window "
                          "idle_ms={} remaining_ms={}",
                          id, generation, to_ms(idle), to_ms(remaining)));
        }
        earliest(result.wake_at, now + remaining);
      }
    }
    const bool idle_now = e.idle_dispatched && e.idle_generation == generation;
    const bool busy_done = e.busy_dispatched && e.busy_generation == generation;
    if (idle_now || busy_done || !e.activity_start) continue;
    const ReadyClock::duration active = now - *e.activity_start;
    if (active < busy_window) {
      earliest(result.wake_at, now + (busy_window - active));
      continue;
    }
    e.busy_dispatched = true;
    e.busy_generation = generation;
    e.dispatch_sequence = ++sequence_;
    e.activity_start = now;
    result.candidates.push_back(DispatchCandidate{active, id, e.dispatch_sequence, generation,
                                                  ReadyDispatchReason::busy_activity_window});
  }
  return result;
}

bool ReadyIdleTracker::still_valid(const DispatchCandidate& c) {
  auto guard = entries_.lock();
  if (!guard) return false;
  const auto it = (*guard)->find(c.process_id);
  if (it == (*guard)->end()) return false;
  const ReadyIdleEntry& e = it->second;
  if (!e.armed || e.dispatch_sequence != c.sequence) return false;
  if (c.reason == ReadyDispatchReason::busy_activity_window) {
    return e.busy_dispatched && e.busy_generation == c.generation;
  }
  return e.output_generation == c.generation && e.idle_dispatched &&
         e.idle_generation == c.generation;
}

void ReadyIdleTracker::dispatch(const std::vector<DispatchCandidate>& candidates,
                                const std::function<bool()>& scheduler_shut_down,
                                const DispatchSink& sink) {
  for (const DispatchCandidate& c : candidates) {
    if (scheduler_shut_down()) return;
    {
      auto guard = entries_.lock();
      if (!guard || closed_) return;
    }
    if (!still_valid(c)) {
      trace(fmt::format(
          "suppress: process_id={} generation={} reason=stale_ready_dispatch dispatch_reason={}",
          c.process_id, c.generation, ready_dispatch_reason_name(c.reason)));
      continue;
    }
    trace(fmt::format("dispatch: process_id={} generation={} reason={} elapsed_ms={}", c.process_id,
                      c.generation, ready_dispatch_reason_name(c.reason), to_ms(c.elapsed)));
    const DispatchHold answer = sink(c);
    auto guard = entries_.lock();
    if (!guard) continue;
    const auto it = (*guard)->find(c.process_id);
    if (it == (*guard)->end() || it->second.dispatch_sequence != c.sequence) continue;
    it->second.hold = answer;
    it->second.hold_reason = c.reason;
  }
}

std::optional<ReadyIdleEntry> ReadyIdleTracker::entry(std::uint64_t process_id) {
  auto guard = entries_.lock();
  if (!guard) return std::nullopt;
  const auto it = (*guard)->find(process_id);
  if (it == (*guard)->end()) return std::nullopt;
  return it->second;
}

}  // namespace plax
