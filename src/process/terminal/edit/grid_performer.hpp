#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "process/terminal/edit/terminal_event.hpp"
#include "process/terminal/grid/grid_row.hpp"

namespace plax::terminal {

struct TerminalGrid;

/// Index of each counter in the statistics block of a run.
enum class FeedCounter : std::uint8_t {
  bytes = 0,
  print_runs = 1,
  printed_bytes = 2,
  longest_run = 3,
  single_prints = 4,
  controls = 5,
  esc_dispatches = 6,
  csi_sequences = 7,
  csi_parameters = 8,
  sgr_sequences = 9,
  single_param_sgr = 10,
  sgr_resets = 11,
  palette_colour_codes = 12,
  truecolour_codes = 13,
  default_colour_codes = 14,
  attribute_codes = 15,
  redundant_sgr = 16,
  erase_sequences = 17,
  mode_sequences = 18,
  osc_sequences = 19,
  hyperlinks = 20,
  events_sent = 21,
  row_work_first = 22,  // 22..34: growth of the thirteen row-work counters over the run
  row_work_last = 34,
  bulk_path = 36,
  bulk_row_writes = 38,
  insert_mode_path = 39,
  no_autowrap_path = 40,
  bulk_fallbacks = 42,
  bulk_segments_continued = 43,
  bulk_bytes_attempted = 44,
  bulk_bytes_written = 45,
  narrow_runs_fast = 46,
  narrow_segments = 47,
  narrow_runs_per_char = 48,
  narrow_fast_abandoned = 49,
  narrow_segments_wrapped = 50,
  narrow_cells_attempted = 51,
  narrow_cells_written = 52,
  flags = 53,
};

/// The statistics block of a run: 54 saturating u64 counters.
struct ParseStatistics {
  static constexpr std::size_t kCount = 54;
  /// Bits of the flags counter.
  static constexpr std::uint64_t kPrintFailedFlag = 0x1;
  static constexpr std::uint64_t kMode1001SeenFlag = 0x100;

  std::array<std::uint64_t, kCount> counters{};

  std::uint64_t operator[](FeedCounter c) const noexcept {
    return counters[static_cast<std::size_t>(c)];
  }
  std::uint64_t& operator[](FeedCounter c) noexcept {
    return counters[static_cast<std::size_t>(c)];
  }
  void add(FeedCounter c, std::uint64_t n = 1) noexcept {
    std::uint64_t& v = (*this)[c];
    v = sat_add(v, n);
  }
  void raise_max(FeedCounter c, std::uint64_t candidate) noexcept {
    std::uint64_t& v = (*this)[c];
    v = std::max(v, candidate);
  }
  /// Adds another block field by field (saturating); the longest run takes the
  /// larger value and the flags are combined.
  void merge(const ParseStatistics& other) noexcept;

  bool print_failed() const noexcept { return ((*this)[FeedCounter::flags] & kPrintFailedFlag); }
  bool mode_1001_seen() const noexcept {
    return ((*this)[FeedCounter::flags] & kMode1001SeenFlag) != 0;
  }

  friend bool operator==(const ParseStatistics&, const ParseStatistics&) = default;
};

/// The record through which both ingest paths write into a grid for one run.
///
/// Built afresh per run on the caller's stack; owns nothing. The grid, its
/// pending text buffer, the sink and the observer all outlive it.
struct GridPerformer {
  TerminalEventSink* event_sink = nullptr;
  GridObserver* observer = nullptr;
  std::uint64_t feed_history_cap = 1;
  TerminalGrid& grid;
  std::vector<std::uint8_t>& pending_text;
  ParseStatistics statistics;
  bool print_failed = false;
  bool mode_1001_seen = false;

  /// Binds the grid and its pending text buffer and copies feed_history_cap;
  /// statistics zeroed, flags cleared.
  explicit GridPerformer(TerminalGrid& grid, TerminalEventSink* sink = nullptr,
                         GridObserver* observer = nullptr);

  /// Hands an event to the sink (events sent + 1); without a sink it is dropped.
  void deliver(TerminalEvent event);

  /// Copies the two flags into the flags counter (print_failed lowest byte,
  /// mode_1001_seen the next).
  void store_flags() noexcept;
};

}  // namespace plax::terminal
