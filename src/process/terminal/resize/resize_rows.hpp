#pragma once

#include <cstdint>

#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

/// Cuts or pads the rows of the grid's alternate screen to max(rows, 1) x max(cols, 1)
/// without rewrapping, as a full-screen program expects; previous_cols is the width the
/// screen had before. The grid must have an alternate screen.
void resize_alternate_rows(TerminalGrid& grid, std::uint16_t rows, std::uint16_t cols,
                           std::uint16_t previous_cols);

}  // namespace plax::terminal
