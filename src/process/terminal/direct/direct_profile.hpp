#pragma once

#include <chrono>
#include <cstdint>

#include "process/terminal/grid/grid_row.hpp"

namespace plax::terminal {

/// Per-shape counts of one profiled direct run: how much of the output each fast
/// shape took. All counters saturate.
struct DirectIngestProfile {
  std::uint64_t text_runs = 0;
  std::uint64_t text_bytes = 0;
  std::uint64_t handler_flushes = 0;
  std::uint64_t handler_flushed_bytes = 0;
  std::uint64_t multi_line_batches = 0;
  std::uint64_t multi_line_batch_lines = 0;
  std::uint64_t bulk_applications = 0;
  std::uint64_t bulk_lines = 0;
  std::uint64_t reset_idiom_copies = 0;
  std::uint64_t frame_idiom_copies = 0;
  std::uint64_t fused_runs = 0;
  std::uint64_t fused_tokens = 0;
  std::uint64_t fused_sgr_sequences = 0;
  std::uint64_t control_bytes = 0;
  std::uint64_t graphics_bytes = 0;

  /// Adds another profile field by field (saturating).
  void add(const DirectIngestProfile& other) noexcept {
    text_runs = sat_add(text_runs, other.text_runs);
    text_bytes = sat_add(text_bytes, other.text_bytes);
    handler_flushes = sat_add(handler_flushes, other.handler_flushes);
    handler_flushed_bytes = sat_add(handler_flushed_bytes, other.handler_flushed_bytes);
    multi_line_batches = sat_add(multi_line_batches, other.multi_line_batches);
    multi_line_batch_lines = sat_add(multi_line_batch_lines, other.multi_line_batch_lines);
    bulk_applications = sat_add(bulk_applications, other.bulk_applications);
    bulk_lines = sat_add(bulk_lines, other.bulk_lines);
    reset_idiom_copies = sat_add(reset_idiom_copies, other.reset_idiom_copies);
    frame_idiom_copies = sat_add(frame_idiom_copies, other.frame_idiom_copies);
    fused_runs = sat_add(fused_runs, other.fused_runs);
    fused_tokens = sat_add(fused_tokens, other.fused_tokens);
    fused_sgr_sequences = sat_add(fused_sgr_sequences, other.fused_sgr_sequences);
    control_bytes = sat_add(control_bytes, other.control_bytes);
    graphics_bytes = sat_add(graphics_bytes, other.graphics_bytes);
  }

  friend bool operator==(const DirectIngestProfile&, const DirectIngestProfile&) = default;
};

/// What a profiled direct run adds to the feed statistics: run counts, phase times
/// and the per-shape counts. Filled only by the profiled entry points.
struct DirectRunProfile {
  /// Direct runs made.
  std::uint64_t runs = 0;
  /// Runs that consumed all their input.
  std::uint64_t completed = 0;
  /// Runs that stopped before the end of their input.
  std::uint64_t stopped = 0;
  /// Runs that consumed nothing at all.
  std::uint64_t consumed_nothing = 0;
  /// Ranges that run_direct_range refused or whose loop stopped.
  std::uint64_t not_run = 0;

  std::chrono::nanoseconds token_prescan_time{0};
  std::chrono::nanoseconds setup_time{0};
  std::chrono::nanoseconds loop_time{0};
  std::chrono::nanoseconds finish_time{0};
  std::chrono::nanoseconds row_work_time{0};
  std::chrono::nanoseconds total_time{0};

  DirectIngestProfile counts;

  void add(const DirectRunProfile& other) noexcept {
    runs = sat_add(runs, other.runs);
    completed = sat_add(completed, other.completed);
    stopped = sat_add(stopped, other.stopped);
    consumed_nothing = sat_add(consumed_nothing, other.consumed_nothing);
    not_run = sat_add(not_run, other.not_run);
    token_prescan_time += other.token_prescan_time;
    setup_time += other.setup_time;
    loop_time += other.loop_time;
    finish_time += other.finish_time;
    row_work_time += other.row_work_time;
    total_time += other.total_time;
    counts.add(other.counts);
  }
};

/// Adds one site's counts to a profiled run; the unprofiled path (null) counts nothing.
inline void tally(DirectIngestProfile* profile, const DirectIngestProfile& counts) noexcept {
  if (profile != nullptr) profile->add(counts);
}

/// Adds one site's run counts to a profiled run; the unprofiled path (null) counts nothing.
inline void tally(DirectRunProfile* profile, const DirectRunProfile& counts) noexcept {
  if (profile != nullptr) profile->add(counts);
}

/// Splits a profiled run into timed phases. The clock is read only when there is a profile.
class PhaseClock {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PhaseClock(DirectRunProfile* profile) noexcept
      : profile_(profile), mark_(profile != nullptr ? Clock::now() : Clock::time_point{}) {}

  /// Adds the time since the previous lap (or the start) to `phase` and starts the next one.
  void lap(std::chrono::nanoseconds DirectRunProfile::*phase) noexcept {
    if (profile_ == nullptr) return;
    const Clock::time_point now = Clock::now();
    profile_->*phase += std::chrono::duration_cast<std::chrono::nanoseconds>(now - mark_);
    mark_ = now;
  }

 private:
  DirectRunProfile* profile_;
  Clock::time_point mark_;
};

}  // namespace plax::terminal
