#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "process/terminal/direct/direct_profile.hpp"
#include "process/terminal/direct/direct_step.hpp"
#include "process/terminal/edit/grid_performer.hpp"
#include "process/terminal/edit/terminal_event.hpp"
#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

/// How a direct run ended.
enum class DirectRunStatus : std::uint8_t {
  /// Every byte of the range was consumed.
  completed = 0,
  /// The handlers stopped before the end (direct loop with an observer, run_direct_mode).
  stopped = 1,
  /// run_direct_range: the range was refused or the loop stopped; the general path
  /// takes over.
  not_run = 2,
};

/// Outcome of a direct run.
struct DirectRunResult {
  DirectRunStatus status = DirectRunStatus::not_run;
  /// Bytes consumed from the start of the range (the whole range when completed).
  std::size_t consumed = 0;
  /// The run's statistics block: counter 0 = consumed bytes, 22 to 34 = growth of the
  /// row-work counters, 53 = the flags. Zero when nothing ran.
  ParseStatistics statistics;
};

/// Where the dispatch runs: the direct loop tries the control-trace handlers only
/// when the pre-scan saw trace elements; the feed pipeline always tries them.
struct DirectDispatchOptions {
  bool try_trace_handlers = true;
};

/// One dispatch step at `pos`: the handlers in their fixed order. Declined means the
/// run stops at pos and the general path takes the bytes from there.
/// `profile` is null on the unprofiled path.
DirectStep dispatch_direct_at(std::span<const std::uint8_t> bytes, std::size_t pos,
                              GridPerformer& performer, DirectDispatchOptions options,
                              DirectIngestProfile* profile);

/// Runs direct ingest over a range chosen by the feed pipeline. `approved` holds the
/// byte pre-scan's flags when it approved the whole range; otherwise the token
/// pre-scan judges it, and a refusal returns not_run without touching the grid.
/// A loop that stops also answers not_run (what it applied stays in the grid).
/// With `profile` the profiled handlers run and the run is counted and timed.
DirectRunResult run_direct_range(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                 std::optional<DirectRunFlags> approved,
                                 DirectRunProfile* profile = nullptr);

/// The direct loop over a whole range, without observer or event sink.
/// Completed runs are finished; a stopped run answers not_run.
DirectRunResult direct_ingest_loop(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                   DirectRunFlags flags);
/// Profiled twin of direct_ingest_loop: same grid effect, counts into `profile`.
DirectRunResult direct_ingest_loop_profiled(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                            DirectRunFlags flags, DirectRunProfile& profile);

/// The direct mode of the feed pipeline's ingest: dispatches from the start until the
/// bytes end (completed) or a position is declined (stopped, `consumed` = that
/// position), with the control-trace handlers always tried and the observer dropped
/// for the rest of the run once it stops being active. The run is always finished
/// (pending text flushed, flags and row-work deltas in the statistics).
DirectRunResult run_direct_mode(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                GridObserver* observer, DirectRunProfile* profile = nullptr);

/// Positions the cursor as CUP (1-based, 0 meaning 1) and writes one printable ASCII
/// byte there with the active pen; false when the row is absent or the write declined
/// (the cursor has moved already).
bool position_and_print_ascii(TerminalGrid& grid, std::uint16_t row, std::uint16_t column,
                              std::uint8_t byte);

/// Print handler: runs of printable ASCII (CR LF line batches included) and runs of
/// narrow non-ASCII characters.
DirectStep ingest_print(std::span<const std::uint8_t> bytes, std::size_t pos,
                        GridPerformer& performer, DirectIngestProfile* profile);

/// General escape handler: one sequence of the direct repertoire, then what the print
/// handler takes right after it.
DirectStep ingest_escape(std::span<const std::uint8_t> bytes, std::size_t pos,
                         GridPerformer& performer, DirectIngestProfile* profile);

}  // namespace plax::terminal
