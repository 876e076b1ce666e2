#include "process/terminal/terminal_output_feed.hpp"

#include <vector>

#include "process/terminal/agent_status.hpp"
#include "process/terminal/agent_status_scanner.hpp"
#include "process/terminal/grid_rebuild.hpp"
#include "process/terminal/output_feed_shadow.hpp"

namespace plax::terminal {

void TerminalFeedMetrics::merge(const OutputFeedReport& report, std::size_t chunk_length) {
  chunks = sat_add(chunks, 1);
  bytes = sat_add(bytes, chunk_length);
  if (report.print_failed) print_failures = sat_add(print_failures, 1);
  fallbacks = sat_add(fallbacks, report.fallback_trace.fallbacks);
  fallback_bytes = sat_add(fallback_bytes, report.fallback_trace.fallback_bytes);
  if (report.fallback_trace.direct_complete != 0) {
    chunks_fully_direct = sat_add(chunks_fully_direct, 1);
  }
  feed_time.add(report.elapsed);
  FeedStatistics& s = statistics;
  const FeedStatistics& r = report.statistics;
  s.direct_runs = sat_add(s.direct_runs, r.direct_runs);
  s.direct_runs_completed = sat_add(s.direct_runs_completed, r.direct_runs_completed);
  s.direct_runs_stopped = sat_add(s.direct_runs_stopped, r.direct_runs_stopped);
  s.direct_runs_consumed_nothing =
      sat_add(s.direct_runs_consumed_nothing, r.direct_runs_consumed_nothing);
  s.general_runs = sat_add(s.general_runs, r.general_runs);
  s.handler_counts.add(r.handler_counts);
  s.direct_setup_time.add(r.direct_setup_time);
  s.direct_loop_time.add(r.direct_loop_time);
  s.direct_finish_time.add(r.direct_finish_time);
  s.direct_row_work_time.add(r.direct_row_work_time);
  s.direct_total_time.add(r.direct_total_time);
  s.general_time.add(r.general_time);
  parse_statistics.merge(report.parse_statistics);
}

void retain_raw_output(ProcessOutputState& state, std::span<const std::uint8_t> chunk) {
  std::vector<std::uint8_t>& retained = state.retained_output;
  retained.insert(retained.end(), chunk.begin(), chunk.end());
  state.total_output_bytes = sat_add(state.total_output_bytes, chunk.size());
  if (retained.size() > kRetainedOutputLimit) {
    // Dropping a quarter at a time keeps the cost of the move rare.
    retained.erase(retained.begin(),
                   retained.end() - static_cast<std::ptrdiff_t>(kRetainedOutputKeep));
  }
}

void feed_terminal_output(ProcessOutputState& state, std::span<const std::uint8_t> chunk,
                          TerminalEventSink* event_sink, TerminalFeedMetrics* metrics,
                          GridObserver* observer) {
  TerminalGrid& grid = state.grid;
  retain_raw_output(state, chunk);

  std::vector<AgentStatusEvent> events;
  grid.extensions.get_or_create<AgentStatusScanner>().scan(chunk, events);
  if (!events.empty()) {
    AgentStatusTable& table = agent_status_table(grid);
    for (const AgentStatusEvent& event : events) {
      apply_agent_status_event(table, event_sink, event);
    }
  }

  // While the retained output reaches back to the last reset, the shadow screen can be
  // rebuilt from it whenever needed, so it is not fed chunk by chunk. Once it has been
  // rebuilt and is current, it is fed along: rebuilding it from up to 10 MiB of output after
  // every chunk that fails to print would cost time in proportion to all output so far.
  const bool replayable = retained_output_complete(state) && !state.raw_replay_invalid;
  const bool shadow_enabled = grid.shadow_required && (!replayable || !grid.shadow_stale);
  const OutputFeedReport report =
      feed_output_chunk(grid, chunk, event_sink, shadow_enabled, metrics != nullptr, observer);

  if (report.print_failed && !shadow_enabled) {
    if (replayable) {
      reset_shadow_screen(grid);
      feed_shadow_screen(grid, state.retained_output, true);
      load_grid_from_shadow_screen(grid);
    } else {
      resync_shadow_screen(grid);
    }
  }
  if (metrics != nullptr) metrics->merge(report, chunk.size());
}

}  // namespace plax::terminal
