#pragma once

// The one way a process's output reaches its terminal model: the terminal model's feed
// (retained raw output, program-status reports, the grid and its rebuilds) with the
// bookkeeping around it that the rest of a run watches: the line ends of the retained
// output, the line limit, the feed count and the output counters.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "process/terminal/grid/process_output_state.hpp"
#include "process/terminal/terminal_output_feed.hpp"

namespace plax {

/// Dead bytes at the front of the retained output are moved away once they reach this.
inline constexpr uint64_t kRetainedCompactionBytes = 512 * 1024;

/// Counts of the ESC [ sequences in one chunk, by class.
struct CsiClassCounts {
  /// ESC [ m
  uint64_t sgr_reset = 0;
  /// Ending in m with one to three digits in all.
  uint64_t sgr_short = 0;
  /// Ending in m with four or more digits.
  uint64_t sgr_long = 0;
  /// With a ":" sub-parameter separator.
  uint64_t subparameters = 0;
  /// With a private marker (< = > ?) or an intermediate byte.
  uint64_t private_or_intermediate = 0;
  uint64_t other = 0;

  friend bool operator==(const CsiClassCounts&, const CsiClassCounts&) = default;
};

/// What one feed reports when asked for diagnostics.
struct FeedDiagnostics {
  std::chrono::nanoseconds append_time{0};
  std::chrono::nanoseconds parse_time{0};
  std::chrono::nanoseconds trim_time{0};
  bool fed = false;
  uint64_t chunk_bytes = 0;
  /// The terminal model's own report of the chunk.
  terminal::TerminalFeedMetrics metrics;
  CsiClassCounts csi;
};

/// Feeds one chunk (output lock held). `count_as_output`: a non-empty chunk advances the
/// output generation, the last-output instant and the output-activity marker.
/// `reply_sink` receives the answers the terminal owes the program. Never fails.
void feed_process_output(ProcessOutputState& state, std::span<const uint8_t> chunk,
                         bool count_as_output, terminal::TerminalEventSink* reply_sink = nullptr,
                         FeedDiagnostics* diagnostics = nullptr);
inline void feed_process_output(ProcessOutputState& state, std::string_view chunk,
                                bool count_as_output,
                                terminal::TerminalEventSink* reply_sink = nullptr,
                                FeedDiagnostics* diagnostics = nullptr) {
  feed_process_output(state,
                      std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()),
                      count_as_output, reply_sink, diagnostics);
}

/// The retained output as the feed keeps it: from its first retained byte to the end.
std::span<const uint8_t> retained_output_bytes(const ProcessOutputState& state);

/// Starts the output of a new run (output lock held): when `run` differs from the recorded
/// one, a new output generation counter at 0, no last-output instant, activity not tracked.
void set_output_run(ProcessOutputState& state, uint64_t run);

/// Counts the ESC [ sequences of a chunk by class (chunks of three bytes or more).
CsiClassCounts count_csi_classes(std::span<const uint8_t> chunk);

}  // namespace plax
