#include "process/terminal_patch_stream/history_change.hpp"

#include <algorithm>
#include <utility>

namespace plax::terminal {

namespace {

bool carries_lines(HistoryChangeKind kind) noexcept {
  return kind == HistoryChangeKind::append || kind == HistoryChangeKind::reset_with_lines;
}

bool has_range(HistoryChangeKind kind) noexcept {
  return kind != HistoryChangeKind::none && kind != HistoryChangeKind::reset;
}

}  // namespace

bool is_reset_kind(HistoryChangeKind kind) noexcept {
  return kind == HistoryChangeKind::reset || kind == HistoryChangeKind::reset_with_lines ||
         kind == HistoryChangeKind::reset_omitted;
}

TerminalHistoryChange history_change_from_delta(const std::optional<HistoryDelta>& delta) {
  TerminalHistoryChange change;
  if (!delta) return change;
  change.history_anchor_line_id = delta->history_anchor_line_id;
  change.history_generation = delta->history_generation;
  change.has_more_above = delta->has_more_above;
  switch (delta->kind) {
    case HistoryDeltaKind::lines:
      change.kind = HistoryChangeKind::append;
      change.lines = delta->lines;
      break;
    case HistoryDeltaKind::omitted:
      change.kind = HistoryChangeKind::append_omitted;
      break;
    default:
      return change;
  }
  change.start_line_id = delta->start_line_id;
  change.end_line_id = delta->end_line_id;
  return change;
}

TerminalHistoryChange merge_history_change(std::optional<TerminalHistoryChange> pending,
                                           TerminalHistoryChange newer) {
  if (!pending || pending->kind == HistoryChangeKind::none) return newer;
  if (is_reset_kind(newer.kind)) return newer;
  if (newer.kind == HistoryChangeKind::none) return std::move(*pending);
  if (pending->history_generation != newer.history_generation) return newer;

  TerminalHistoryChange merged;
  merged.history_generation = pending->history_generation;
  merged.history_anchor_line_id =
      newer.history_anchor_line_id ? newer.history_anchor_line_id : pending->history_anchor_line_id;
  const bool contiguous = carries_lines(pending->kind) && !pending->lines.empty() &&
                          newer.kind == HistoryChangeKind::append && !newer.lines.empty() &&
                          newer.start_line_id == pending->end_line_id + 1;
  if (contiguous) {
    merged.kind = pending->kind;
    merged.start_line_id = std::min(pending->start_line_id, newer.start_line_id);
    merged.end_line_id = std::max(pending->end_line_id, newer.end_line_id);
    merged.lines = std::move(pending->lines);
    std::move(newer.lines.begin(), newer.lines.end(), std::back_inserter(merged.lines));
    merged.has_more_above = pending->has_more_above;
    return merged;
  }
  merged.kind = is_reset_kind(pending->kind) ? HistoryChangeKind::reset_omitted
                                             : HistoryChangeKind::append_omitted;
  if (has_range(pending->kind)) {
    merged.start_line_id = std::min(pending->start_line_id, newer.start_line_id);
    merged.end_line_id = std::max(pending->end_line_id, newer.end_line_id);
  } else {
    merged.start_line_id = newer.start_line_id;
    merged.end_line_id = newer.end_line_id;
  }
  merged.has_more_above =
      pending->has_more_above ||
      (pending->kind == HistoryChangeKind::reset_with_lines && !pending->lines.empty());
  return merged;
}

TerminalHistoryDelta history_delta_for_viewer(std::string_view terminal_id,
                                              std::string_view attach_id,
                                              const RecordedHistoryDelta& recorded) {
  const TerminalHistoryChange& change = recorded.change;
  TerminalHistoryDelta delta;
  delta.attach_id = std::string(attach_id);
  delta.terminal_id = std::string(terminal_id);
  delta.run_epoch = recorded.run_epoch;
  delta.history_generation = recorded.history_generation;
  delta.from_screen_seq = recorded.from_screen_seq;
  delta.to_screen_seq = recorded.to_screen_seq;
  delta.history_anchor_line_id = change.history_anchor_line_id;
  if (has_range(change.kind)) {
    delta.start_line_id = change.start_line_id;
    delta.end_line_id = change.end_line_id;
  }
  if (carries_lines(change.kind)) delta.lines = change.lines;
  delta.has_more_above = change.has_more_above;
  delta.reset = is_reset_kind(change.kind);
  delta.lines_omitted = change.kind == HistoryChangeKind::append_omitted ||
                        change.kind == HistoryChangeKind::reset_omitted;
  return delta;
}

}  // namespace plax::terminal
