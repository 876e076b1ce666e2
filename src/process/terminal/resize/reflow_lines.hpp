#pragma once

#include <vector>

#include "process/terminal/grid/compact_line.hpp"

namespace plax::terminal {

/// The cells of a scroll-back line, without wide spacers: a space without a link becomes
/// a blank cell of its stretch's style, ASCII is stored inline and other characters as
/// text; a line kept as cells is copied.
std::vector<GridCell> expand_compact_line_cells(const CompactLine& line);

}  // namespace plax::terminal
