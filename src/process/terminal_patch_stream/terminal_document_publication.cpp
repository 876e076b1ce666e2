#include "process/terminal_patch_stream/terminal_document_publication.hpp"

namespace plax::terminal {

DocumentPublication document_publication(std::string_view terminal_id,
                                         const TerminalDocument& document) {
  DocumentPublication publication;
  publication.screen = terminal_document_header(terminal_id, document);
  publication.change = history_change_from_delta(document.history_delta);
  publication.history_reset = document.history_rebased;
  if (document.history_rebased) {
    TerminalHistoryChange& change = publication.change;
    change.kind = change.kind == HistoryChangeKind::append ? HistoryChangeKind::reset_with_lines
                                                           : HistoryChangeKind::reset;
    change.history_anchor_line_id = document.history_anchor_line_id;
    change.history_generation = document.history_generation;
  }
  return publication;
}

}  // namespace plax::terminal
