#pragma once

// SGR with a full parameter list, as the general path receives it: semicolon and colon forms of
// the extended colours, and the statistics classes of a sequence.

#include "process/terminal/edit/grid_performer.hpp"
#include "process/terminal/grid/cell_style.hpp"
#include "vt/escape_parser.hpp"

namespace plax::terminal {

/// Applies an SGR sequence (final m, no intermediates) to the pen; true when it was the
/// single-value form and left the pen as it was.
bool apply_sgr_params(CellStyle& pen, const vt::CsiParams& params) noexcept;

/// Counts the classes of codes the sequence holds (palette, truecolour, default colour,
/// attribute), each at most once.
void count_sgr_classes(ParseStatistics& statistics, const vt::CsiParams& params) noexcept;

}  // namespace plax::terminal
