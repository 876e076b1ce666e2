#pragma once

#include <string_view>

#include "process/terminal/publication/terminal_document.hpp"
#include "process/terminal_patch_stream/history_change.hpp"
#include "process/terminal_patch_stream/screen_state.hpp"

// A terminal document as the patch stream publishes it. The document's history anchor is
// taken over unchanged: the newest history line id plus one, the value every frame patch,
// history delta and snapshot carries. It is never rederived from the newest line here.

namespace plax::terminal {

/// What publishing a document hands to the stream.
struct DocumentPublication {
  /// The document's header, the terminal id set to the given text.
  TerminalScreenState screen;
  /// What the build applied to the history: an append, the rebuilt history's tail as a reset
  /// with its lines, or a bare reset when the rebuilt history is empty.
  TerminalHistoryChange change;
  /// The build reset the history to a new run or rebuilt it.
  bool history_reset = false;
};

/// The screen, history change and reset flag of a document; rows are shared, not copied.
DocumentPublication document_publication(std::string_view terminal_id,
                                         const TerminalDocument& document);

}  // namespace plax::terminal
