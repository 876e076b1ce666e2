#include "process/terminal/edit/grid_performer.hpp"

#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

void ParseStatistics::merge(const ParseStatistics& other) noexcept {
  // One branch-free pass over every counter, then the two that do not add are put right:
  // the handlers merge small blocks often, so this pass is kept cheap.
  constexpr auto kLongest = static_cast<std::size_t>(FeedCounter::longest_run);
  constexpr auto kFlags = static_cast<std::size_t>(FeedCounter::flags);
  const std::uint64_t longest = std::max(counters[kLongest], other.counters[kLongest]);
  const std::uint64_t flags = counters[kFlags] | other.counters[kFlags];
  for (std::size_t i = 0; i < kCount; ++i) counters[i] = sat_add(counters[i], other.counters[i]);
  counters[kLongest] = longest;
  counters[kFlags] = flags;
}

GridPerformer::GridPerformer(TerminalGrid& g, TerminalEventSink* sink, GridObserver* obs)
    : event_sink(sink),
      observer(obs),
      feed_history_cap(g.feed_history_cap),
      grid(g),
      pending_text(g.pending_text) {}

void GridPerformer::deliver(TerminalEvent event) {
  if (event_sink == nullptr) return;
  statistics.add(FeedCounter::events_sent);
  event_sink->deliver_event(std::move(event));
}

void GridPerformer::store_flags() noexcept {
  statistics[FeedCounter::flags] = (print_failed ? ParseStatistics::kPrintFailedFlag : 0) |
                                   (mode_1001_seen ? ParseStatistics::kMode1001SeenFlag : 0);
}

}  // namespace plax::terminal
