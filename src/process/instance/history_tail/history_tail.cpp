#include "process/instance/history_tail/history_tail.hpp"

#include <limits>

#include "process/terminal/grid/grid_invariant.hpp"

namespace plax {
namespace {

bool page_holds_lines(const terminal::TerminalHistory& history, bool oldest) {
  const auto& pages = history.pages();
  if (pages.empty()) return false;
  return !(oldest ? pages.front() : pages.back()).empty();
}

}  // namespace

HistoryTailGeneration current_history_generation(const terminal::TerminalHistory& history) {
  return {history.terminal_id(), history.run_epoch(), history.history_generation()};
}

HistoryTail fetch_history_tail(const terminal::TerminalHistory& history) {
  return fetch_history_tail(history, current_history_generation(history));
}

HistoryTail fetch_history_tail(const terminal::TerminalHistory& history,
                               const HistoryTailGeneration& generation) {
  HistoryTail tail;
  tail.generation = generation;
  std::optional<std::uint64_t> anchor;
  if (page_holds_lines(history, false)) {
    const std::uint64_t newest = history.pages().back().back().line_id;
    anchor = newest == std::numeric_limits<std::uint64_t>::max() ? newest : newest + 1;
    tail.has_anchor = true;
    tail.anchor_line_id = *anchor;
  }

  const terminal::HistoryPageRequest request{anchor, generation.terminal_id, generation.run_epoch,
                                             generation.history_generation, kHistoryTailMaxLines};
  auto page = history.read_terminal_history(request);
  if (!page) {
    tail.older_available = page_holds_lines(history, true);
    return tail;
  }
  if (page->start_line_id.has_value() != page->end_line_id.has_value()) {
    terminal::fail_invariant(
        "internal error: entered unreachable code: fetched history tail endpoints must both "
        "be present or absent");
  }
  if (!page->start_line_id) {
    tail.older_available = page->has_more_above;
    return tail;
  }
  if (*page->end_line_id < *page->start_line_id) {
    tail.older_available = page_holds_lines(history, true);
    return tail;
  }
  tail.kind = HistoryTailKind::tail;
  tail.first_line_id = *page->start_line_id;
  tail.last_line_id = *page->end_line_id;
  tail.lines = std::move(page->lines);
  tail.older_available = page->has_more_above;
  return tail;
}

}  // namespace plax
