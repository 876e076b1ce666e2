#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "process/terminal/edit/terminal_event.hpp"
#include "process/terminal/grid/process_output_state.hpp"
#include "process/terminal/output_feed.hpp"

namespace plax::terminal {

/// Above this many retained bytes the oldest are dropped...
inline constexpr std::size_t kRetainedOutputLimit = 10'485'760;
/// ...so that this many of the newest remain.
inline constexpr std::size_t kRetainedOutputKeep = 7'864'320;

/// What the output collection adds up over a process's chunks when it measures the feed.
struct TerminalFeedMetrics {
  std::uint64_t chunks = 0;
  std::uint64_t bytes = 0;
  std::uint64_t print_failures = 0;
  std::uint64_t fallbacks = 0;
  std::uint64_t fallback_bytes = 0;
  std::uint64_t chunks_fully_direct = 0;
  FeedDuration feed_time;
  FeedStatistics statistics;
  ParseStatistics parse_statistics;

  /// Adds one chunk's report.
  void merge(const OutputFeedReport& report, std::size_t chunk_length);
};

/// Feeds one chunk of a process's pseudo-console output into its terminal model, with the
/// output lock held: retains the raw bytes (bounded), applies the agent status reports
/// found in them, feeds the grid (with the shadow screen when the retained output can no
/// longer rebuild it) and, after a print failure, rebuilds the shadow screen and reloads
/// the grid from it. Reports no errors.
/// metrics: when given, the feed is profiled and its report added.
void feed_terminal_output(ProcessOutputState& state, std::span<const std::uint8_t> chunk,
                          TerminalEventSink* event_sink, TerminalFeedMetrics* metrics,
                          GridObserver* observer);
inline void feed_terminal_output(ProcessOutputState& state, std::string_view chunk,
                                 TerminalEventSink* event_sink = nullptr,
                                 TerminalFeedMetrics* metrics = nullptr,
                                 GridObserver* observer = nullptr) {
  feed_terminal_output(state,
                       std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()),
                       event_sink, metrics, observer);
}

/// Appends a chunk to the retained raw output, dropping the oldest bytes beyond the bound.
void retain_raw_output(ProcessOutputState& state, std::span<const std::uint8_t> chunk);

}  // namespace plax::terminal
