#include "process/terminal_patch_stream/viewer_table.hpp"

namespace plax::terminal {

void remove_viewer_cursor(TerminalPatchStream& stream, std::string_view attach_id) {
  if (const auto it = stream.viewers.find(std::string(attach_id)); it != stream.viewers.end()) {
    stream.viewers.erase(it);
  }
  if (stream.viewers.empty()) stream.detached_buffering_began = stream.synchronized_output_began;
}

void retire_terminal_attach_scope(TerminalPatchStreamLock& stream, std::string_view attach_id) {
  auto guard = stream.lock();
  if (!guard) return;
  remove_viewer_cursor(**guard, attach_id);
}

std::expected<bool, LockPoisoned> history_anchor_is_retained(const TerminalScreenState& screen,
                                                             TerminalHistoryLock& history) {
  if (screen.buffer_kind == TerminalBufferKind::alt) return true;
  auto guard = history.lock();
  if (!guard) return std::unexpected(LockPoisoned{});
  HistoryPageRequest request;
  request.before_line_id = screen.history_anchor_line_id;
  request.terminal_id = screen.terminal_id;
  request.run_epoch = screen.run_epoch;
  request.history_generation = screen.history_generation;
  request.limit = 0;
  const TerminalHistory& h = **guard;
  // A history read treats a cursor below its oldest line as the end of paging; for an
  // anchor it means the line the picture sat below was trimmed away.
  const auto floor = h.first_retained_line_id();
  if (screen.history_anchor_line_id && floor && *screen.history_anchor_line_id < *floor) {
    return false;
  }
  return h.read_terminal_history(request).has_value();
}

}  // namespace plax::terminal
