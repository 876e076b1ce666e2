#include "process/terminal/grid_performer.hpp"

#include "process/terminal/terminal_grid.hpp"

namespace plax::terminal {

void ParseStatistics::merge(const ParseStatistics& other) noexcept {
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto c = static_cast<FeedCounter>(i);
    if (c == FeedCounter::longest_run) {
      raise_max(c, other.counters[i]);
    } else if (c == FeedCounter::flags) {
      counters[i] |= other.counters[i];
    } else {
      counters[i] = sat_add(counters[i], other.counters[i]);
    }
  }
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
