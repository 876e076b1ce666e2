#pragma once

#include "process/terminal/publication/terminal_document.hpp"

namespace plax::terminal {

/// One immutable published picture of a terminal: the header the terminal model captures
/// after each output batch (and builds for a terminal document). Its rows share their run
/// lists with the grid's render cache and with every patch made from them.
///
/// Its history anchor is the terminal model's: the newest history line id plus one (where
/// the screen sits below the history), the same value TerminalHistory::history_anchor_line_id
/// gives. Frame patches, history deltas and snapshots carry that value unchanged.
using TerminalScreenState = TerminalDocumentHeader;

}  // namespace plax::terminal
