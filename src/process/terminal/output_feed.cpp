#include "process/terminal/output_feed.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

#include "process/terminal/direct/direct_ingest.hpp"
#include "process/terminal/general/general_path.hpp"
#include "process/terminal/grid/grid_invariant.hpp"
#include "process/terminal/output_feed_shadow.hpp"

namespace plax::terminal {

namespace {

using Clock = std::chrono::steady_clock;

/// Forwards to the caller's observer until it first says it is no longer active; from
/// then on the observer is left alone for the rest of the chunk.
class ChunkObserver final : public GridObserver {
 public:
  explicit ChunkObserver(GridObserver* inner) : inner_(inner) {}

  /// The observer to hand to a run, or null once dropped.
  GridObserver* get() noexcept { return inner_ == nullptr ? nullptr : this; }

  bool is_active() override {
    if (inner_ == nullptr) return false;
    if (!inner_->is_active()) {
      inner_ = nullptr;
      return false;
    }
    return true;
  }
  void observe_text(std::string_view bytes) override {
    if (inner_ != nullptr) inner_->observe_text(bytes);
  }
  void observe_raw(std::string_view bytes) override {
    if (inner_ != nullptr) inner_->observe_raw(bytes);
  }
  void observe_osc(std::string_view bytes, std::uint16_t selector,
                   std::string_view payload) override {
    if (inner_ != nullptr) inner_->observe_osc(bytes, selector, payload);
  }

 private:
  GridObserver* inner_;
};

std::span<const std::uint8_t> slice(std::span<const std::uint8_t> bytes, std::size_t start,
                                    std::size_t end) {
  if (start > end || end > bytes.size()) {
    fail_invariant("feed positions stay inside the chunk's input");
  }
  return bytes.subspan(start, end - start);
}

/// Flags the byte pre-scan gives a range it approves; none makes the direct range run
/// ask the token pre-scan.
std::optional<DirectRunFlags> direct_hint(std::span<const std::uint8_t> range) {
  const DirectScanOutcome outcome = prescan_direct_range(range);
  if (outcome.approved()) return outcome.flags;
  return std::nullopt;
}

DirectScanCode reason_of(DirectScanCode code) noexcept {
  return code == DirectScanCode::approved ? DirectScanCode::unsupported_escape : code;
}

struct IngestContext {
  TerminalGrid& grid;
  std::span<const std::uint8_t> input;
  TerminalEventSink* sink;
  bool profiling;
  FeedStatistics& statistics;
  FallbackTrace& trace;
  DirectIngestOutcome& outcome;

  void general(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    outcome.statistics.merge(feed_general_parser(grid, bytes, sink, profiling, statistics));
  }

  DirectRunResult direct_range(std::span<const std::uint8_t> bytes) {
    DirectRunProfile profile;
    DirectRunResult run =
        run_direct_range(grid, bytes, direct_hint(bytes), profiling ? &profile : nullptr);
    if (profiling) statistics.add_direct(profile);
    outcome.statistics.merge(run.statistics);
    return run;
  }

  void record(std::size_t offset, DirectScanCode code, std::uint64_t length, bool persistent,
              bool span_only) {
    record_fallback(trace, input, offset, reason_of(code), length, profiling, persistent,
                    span_only);
  }

  /// The remainder goes to the general path for good (until a reset or rebuild).
  void persistent_fallback(std::span<const std::uint8_t> rest, std::size_t at, std::size_t offset,
                           DirectScanCode code, std::size_t direct_consumed = 0) {
    grid.direct_ingest_active = false;
    grid.carry_over.clear();
    grid.tracker_state = SequenceTrackerState::lost;
    grid.tracker_count = 0;
    general(rest.subspan(direct_consumed));
    record(at + offset, code, rest.size(), true, false);
  }
};

}  // namespace

FeedDuration FeedDuration::from(std::chrono::nanoseconds d) noexcept {
  if (d.count() <= 0) return {};
  const auto n = static_cast<std::uint64_t>(d.count());
  return {n / 1'000'000'000U, static_cast<std::uint32_t>(n % 1'000'000'000U)};
}

void FeedDuration::add(const FeedDuration& other) {
  std::uint64_t s = seconds;
  std::uint32_t ns = nanoseconds + other.nanoseconds;
  std::uint64_t carry = 0;
  if (ns >= 1'000'000'000U) {
    ns -= 1'000'000'000U;
    carry = 1;
  }
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (other.seconds > max - s || carry > max - s - other.seconds) {
    fail_invariant("overflow when adding durations");
  }
  seconds = s + other.seconds + carry;
  nanoseconds = ns;
}

void FeedStatistics::add_direct(const DirectRunProfile& p) {
  direct_runs = sat_add(direct_runs, p.runs);
  direct_runs_completed = sat_add(direct_runs_completed, p.completed);
  direct_runs_stopped = sat_add(direct_runs_stopped, p.stopped);
  direct_runs_consumed_nothing = sat_add(direct_runs_consumed_nothing, p.consumed_nothing);
  handler_counts.add(p.counts);
  direct_setup_time.add(p.setup_time + p.token_prescan_time);
  direct_loop_time.add(p.loop_time);
  direct_finish_time.add(p.finish_time);
  direct_row_work_time.add(p.row_work_time);
  direct_total_time.add(p.total_time);
}

ParseStatistics feed_general_parser(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                    TerminalEventSink* event_sink, bool profiling,
                                    FeedStatistics& statistics) {
  if (bytes.empty()) return {};
  if (!profiling) return run_general_parser(grid, bytes, event_sink);
  const Clock::time_point start = Clock::now();
  ParseStatistics result = run_general_parser(grid, bytes, event_sink);
  statistics.general_time.add(Clock::now() - start);
  statistics.general_runs = sat_add(statistics.general_runs, 1);
  return result;
}

DirectIngestOutcome ingest_direct(TerminalGrid& grid, std::span<const std::uint8_t> input,
                                  std::size_t start, GridObserver* observer,
                                  TerminalEventSink* event_sink, bool profiling,
                                  FeedStatistics& statistics, FallbackTrace& trace) {
  DirectIngestOutcome outcome;
  ChunkObserver chunk_observer(observer);
  IngestContext ctx{grid, input, event_sink, profiling, statistics, trace, outcome};
  std::size_t consumed = start;

  while (true) {
    // Direct mode.
    const std::span<const std::uint8_t> pending = slice(input, consumed, input.size());
    DirectRunProfile profile;
    const DirectRunResult run =
        run_direct_mode(grid, pending, chunk_observer.get(), profiling ? &profile : nullptr);
    if (profiling) statistics.add_direct(profile);
    outcome.statistics.merge(run.statistics);
    grid.carry_over.clear();
    grid.tracker_state = SequenceTrackerState::lost;
    grid.tracker_count = 0;
    if (run.status == DirectRunStatus::completed) return outcome;
    consumed += run.consumed;

    // Tail mode over what the handlers declined.
    outcome.fallback_used = true;
    const std::size_t at = consumed;
    const std::span<const std::uint8_t> rest = slice(input, at, input.size());
    const std::size_t L = rest.size();
    DirectScanOutcome scan = prescan_direct_range(rest);
    if (scan.code == DirectScanCode::approved) scan = {DirectScanCode::unsupported_escape, 0, {}};
    const DirectScanCode code = scan.code;
    const std::size_t offset = scan.offset;

    if (code == DirectScanCode::incomplete && is_incomplete_supported_tail(rest, offset, code)) {
      const std::size_t t = offset;
      trace.carry_over_kept = 1;
      trace.carry_over_bytes = sat_add(trace.carry_over_bytes, L - t);
      grid.carry_over.assign(rest.begin() + static_cast<std::ptrdiff_t>(t), rest.end());
      outcome.carry_over_kept = true;
      if (t > 0) {
        const DirectRunResult head = ctx.direct_range(slice(rest, 0, t));
        if (head.status != DirectRunStatus::completed) {
          set_fallback_tracker(grid, rest, offset, code);
          outcome.carry_over_kept = false;
          // What the stopped run applied stays; the general path takes the rest.
          ctx.general(rest.subspan(std::min(head.consumed, L)));
          ctx.record(at + offset, code, L, true, false);
        }
      }
      return outcome;
    }

    const auto span = find_fallback_span(rest, offset, code);
    if (!span) {
      set_fallback_tracker(grid, rest, offset, code);
      ctx.general(rest);
      ctx.record(at + offset, code, L, true, false);
      return outcome;
    }

    const auto [s, end] = *span;
    if (s > 0) {
      const DirectRunResult head = ctx.direct_range(slice(rest, 0, s));
      if (head.status != DirectRunStatus::completed) {
        ctx.persistent_fallback(rest, at, offset, code, std::min(head.consumed, s));
        return outcome;
      }
    }
    ParseStatistics span_stats =
        feed_general_parser(grid, slice(rest, s, end), event_sink, profiling, statistics);
    outcome.statistics.merge(span_stats);
    const bool persistent = span_stats.print_failed() || span_stats.mode_1001_seen();
    ctx.record(at + offset, code, end - s, persistent, true);
    consumed = at + end;
    grid.carry_over.clear();
    const std::span<const std::uint8_t> after = slice(input, consumed, input.size());

    if (persistent) {
      grid.direct_ingest_active = false;
      grid.tracker_state = SequenceTrackerState::lost;
      grid.tracker_count = 0;
      ctx.general(after);
      return outcome;
    }
    const vt::EscapeParser& parser = general_parser(grid);
    if (!parser.in_ground()) {
      // The span did not bring the parser back between sequences, so the bytes after it
      // still belong to its sequence: they stay on the general path, and the tracker
      // follows the parser from where it then stands.
      ctx.general(after);
      grid.direct_ingest_active = false;
      grid.tracker_state = tracker_state_of_parser(general_parser(grid));
      grid.tracker_count = 0;
      if (grid.tracker_state == SequenceTrackerState::ground) {
        grid.direct_ingest_active = true;
        grid.tracker_state = SequenceTrackerState::lost;
      }
      return outcome;
    }
    grid.direct_ingest_active = true;
    grid.tracker_state = SequenceTrackerState::lost;
    grid.tracker_count = 0;
    if (after.empty()) return outcome;
    trace.resumptions = sat_add(trace.resumptions, 1);
    trace.resumption_bytes = sat_add(trace.resumption_bytes, after.size());
  }
}

OutputFeedReport feed_output_chunk(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                   TerminalEventSink* event_sink, bool shadow_enabled,
                                   bool profiling, GridObserver* observer) {
  OutputFeedReport report;
  if (bytes.empty()) return report;

  if (shadow_enabled) {
    resync_shadow_screen(grid);
    feed_shadow_screen(grid, bytes, false);
  } else {
    grid.shadow_stale = true;
  }

  std::vector<std::uint8_t> joined;
  std::span<const std::uint8_t> input = bytes;
  if (!grid.carry_over.empty()) {
    joined.reserve(grid.carry_over.size() + bytes.size());
    joined.assign(grid.carry_over.begin(), grid.carry_over.end());
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    input = joined;
  }

  const Clock::time_point started = Clock::now();
  FallbackTrace& trace = report.fallback_trace;
  trace.resets_since_feed = grid.resets_since_feed;
  trace.total_resets = grid.reset_count;
  if (grid.resets_since_feed != 0) trace.reset_chunk_bytes = bytes.size();
  grid.resets_since_feed = 0;

  const std::uint64_t saved_cap = grid.feed_history_cap;
  grid.feed_history_cap = sat_add(grid.history_limit, kFeedHistorySlack);

  ParseStatistics& stats = report.parse_statistics;
  FeedStatistics& feed_stats = report.statistics;
  if (grid.direct_ingest_active) {
    DirectIngestOutcome run =
        ingest_direct(grid, input, 0, observer, event_sink, profiling, feed_stats, trace);
    stats.merge(run.statistics);
    if (!run.fallback_used && !run.carry_over_kept && grid.direct_ingest_active) {
      trace.direct_complete = 1;
      trace.direct_complete_bytes = bytes.size();
    }
  } else {
    trace.began_on_general = 1;
    std::size_t taken = 0;
    const std::size_t L = input.size();
    if (grid.tracker_state == SequenceTrackerState::ground && !general_parser(grid).in_ground()) {
      // The tracker took a byte for the end of a sequence that the parser still reads (a
      // control inside ESC): follow the parser instead.
      grid.tracker_state = tracker_state_of_parser(general_parser(grid));
      grid.tracker_count = 0;
    }
    switch (grid.tracker_state) {
      case SequenceTrackerState::lost:
        stats.merge(feed_general_parser(grid, input, event_sink, profiling, feed_stats));
        taken = L;
        break;
      case SequenceTrackerState::ground:
        grid.direct_ingest_active = true;
        grid.tracker_state = SequenceTrackerState::lost;
        break;
      default: {
        SequenceTrackerState state = grid.tracker_state;
        std::uint8_t count = grid.tracker_count;
        std::size_t i = 0;
        for (; i < L; ++i) {
          std::tie(state, count) = advance_sequence_tracker(state, count, input[i]);
          if (state == SequenceTrackerState::ground || state == SequenceTrackerState::lost) break;
        }
        if (i < L && state == SequenceTrackerState::ground) {
          stats.merge(
              feed_general_parser(grid, input.first(i + 1), event_sink, profiling, feed_stats));
          taken = i + 1;
          if (general_parser(grid).in_ground()) {
            grid.direct_ingest_active = true;
            grid.tracker_state = SequenceTrackerState::lost;
            grid.tracker_count = 0;
          } else {
            // The parser is still inside a sequence the tracker thought finished: the rest
            // stays on the general path and the tracker follows the parser.
            stats.merge(
                feed_general_parser(grid, input.subspan(taken), event_sink, profiling, feed_stats));
            taken = L;
            grid.tracker_state = tracker_state_of_parser(general_parser(grid));
            grid.tracker_count = 0;
            if (grid.tracker_state == SequenceTrackerState::ground) {
              grid.direct_ingest_active = true;
              grid.tracker_state = SequenceTrackerState::lost;
            }
          }
        } else {
          stats.merge(feed_general_parser(grid, input, event_sink, profiling, feed_stats));
          taken = L;
          grid.tracker_state = i < L ? SequenceTrackerState::lost : state;
          grid.tracker_count = i < L ? 0 : count;
        }
        break;
      }
    }
    trace.general_start_bytes = taken;
    if (taken < L && grid.direct_ingest_active) {
      trace.resumptions = sat_add(trace.resumptions, 1);
      trace.resumption_bytes = sat_add(trace.resumption_bytes, L - taken);
      DirectIngestOutcome run =
          ingest_direct(grid, input, taken, observer, event_sink, profiling, feed_stats, trace);
      stats.merge(run.statistics);
    }
  }

  grid.feed_history_cap = saved_cap == 0 ? 1 : saved_cap;
  report.elapsed.add(Clock::now() - started);
  grid.update_count = sat_add(grid.update_count, 1);

  report.mode_1001_seen = stats.mode_1001_seen();
  report.print_failed = stats.print_failed();
  if (report.mode_1001_seen) grid.mode_1001_seen = true;
  if (report.print_failed) {
    grid.shadow_required = true;
    if (shadow_enabled) {
      load_grid_from_shadow_screen(grid);
      grid.shadow_stale = false;
    }
  }
  trim_primary_scrollback(grid);
  return report;
}

}  // namespace plax::terminal
