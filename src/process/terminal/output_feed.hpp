#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "process/terminal/direct/direct_prescan.hpp"
#include "process/terminal/direct/direct_profile.hpp"
#include "process/terminal/edit/grid_performer.hpp"
#include "process/terminal/edit/terminal_event.hpp"
#include "process/terminal/grid/terminal_grid.hpp"
#include "vt/escape_parser.hpp"

namespace plax::terminal {

/// Scroll-back lines a chunk may add before the single trim at its end.
inline constexpr std::uint64_t kFeedHistorySlack = 128;
/// Most lines kept in pending_lines for publication after a trim.
inline constexpr std::size_t kMaxPendingLines = 128;
/// Bytes past its ESC within which a declined sequence must end to go to the general path alone.
inline constexpr std::size_t kFallbackSpanLimit = 4096;

/// A duration as seconds plus nanoseconds below one second.
struct FeedDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  static FeedDuration from(std::chrono::nanoseconds d) noexcept;
  /// Adds with a carry into the seconds; an overflow of the seconds breaks an invariant.
  void add(const FeedDuration& other);
  void add(std::chrono::nanoseconds d) { add(from(d)); }
  bool is_zero() const noexcept { return seconds == 0 && nanoseconds == 0; }

  friend bool operator==(const FeedDuration&, const FeedDuration&) = default;
};

/// What profiling measured in one chunk; all zero when profiling is off.
struct FeedStatistics {
  std::uint64_t direct_runs = 0;
  std::uint64_t direct_runs_completed = 0;
  std::uint64_t direct_runs_stopped = 0;
  std::uint64_t direct_runs_consumed_nothing = 0;
  std::uint64_t general_runs = 0;
  /// Per-shape counts of the direct runs.
  DirectIngestProfile handler_counts;
  FeedDuration direct_setup_time;
  FeedDuration direct_loop_time;
  FeedDuration direct_finish_time;
  FeedDuration direct_row_work_time;
  FeedDuration direct_total_time;
  FeedDuration general_time;

  /// Adds a direct run's profile (counts and phase times).
  void add_direct(const DirectRunProfile& profile);
};

/// What feeding one chunk did; returned to the caller, who merges it into the output metrics.
struct OutputFeedReport {
  /// From after the carry-over was joined until feed_history_cap was restored.
  FeedDuration elapsed;
  FeedStatistics statistics;
  /// Every run's statistics block summed, row-work growth included.
  ParseStatistics parse_statistics;
  bool print_failed = false;
  bool mode_1001_seen = false;
  FallbackTrace fallback_trace;
};

/// Feeds one chunk of a process's output into its grid: direct ingest first, the general
/// path for what it declines, an unfinished supported sequence at the end carried over,
/// the shadow screen fed when asked for, and the primary scroll-back trimmed once.
///
/// shadow_enabled: feed the shadow screen too (the caller passes grid.shadow_required).
/// profiling: run the profiled handlers and measure the phases.
/// observer: told what the direct path consumed; dropped for the chunk once inactive.
OutputFeedReport feed_output_chunk(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                   TerminalEventSink* event_sink, bool shadow_enabled,
                                   bool profiling, GridObserver* observer);
inline OutputFeedReport feed_output_chunk(TerminalGrid& grid, std::string_view bytes,
                                          TerminalEventSink* event_sink = nullptr,
                                          bool shadow_enabled = false, bool profiling = false,
                                          GridObserver* observer = nullptr) {
  return feed_output_chunk(
      grid, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      event_sink, shadow_enabled, profiling, observer);
}

/// One general-path run over bytes with the feed's event sink; counted and timed into
/// `statistics` when profiling. A run over no bytes returns zero statistics.
ParseStatistics feed_general_parser(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                    TerminalEventSink* event_sink, bool profiling,
                                    FeedStatistics& statistics);

/// One step of the sequence tracker: the (state, count) after `byte`.
std::pair<SequenceTrackerState, std::uint8_t> advance_sequence_tracker(SequenceTrackerState state,
                                                                       std::uint8_t count,
                                                                       std::uint8_t byte) noexcept;

/// After a fallback over all of `bytes` without a span: direct ingest off, carry-over
/// emptied, and the tracker set to where an escape-sequence parser stands after the bytes.
/// offset and code are the pre-scan's.
void set_fallback_tracker(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                          std::size_t offset, DirectScanCode code);

/// What ingest_direct did beyond its statistics.
struct DirectIngestOutcome {
  ParseStatistics statistics;
  /// A tail step ran (a fallback, or a carried-over tail).
  bool fallback_used = false;
  bool carry_over_kept = false;
};

/// The direct-ingest loop over input[start..) with its fallbacks to the general path.
/// Fallback offsets are counted from the start of `input`.
DirectIngestOutcome ingest_direct(TerminalGrid& grid, std::span<const std::uint8_t> input,
                                  std::size_t start, GridObserver* observer,
                                  TerminalEventSink* event_sink, bool profiling,
                                  FeedStatistics& statistics, FallbackTrace& trace);

/// Where the grid's escape-sequence parser stands, as a tracker state: ground only when it
/// is between sequences with no partial character held; lost when it holds a partial
/// UTF-8 character (whose remaining length it does not tell).
SequenceTrackerState tracker_state_of_parser(const vt::EscapeParser& parser) noexcept;

/// The byte range [start, end) of the declined construct around offset in `bytes`, when the
/// general path can take it alone; none sends the rest of the input to the general path.
std::optional<std::pair<std::size_t, std::size_t>> find_fallback_span(
    std::span<const std::uint8_t> bytes, std::size_t offset, DirectScanCode code) noexcept;

/// Trims the primary screen's scroll-back to history_limit, moving lines that publication
/// has not taken yet into pending_lines (at most kMaxPendingLines kept).
void trim_primary_scrollback(TerminalGrid& grid);

}  // namespace plax::terminal
