#pragma once

// Rewrapping the primary screen and its scroll-back at a new width.

#include <cstdint>
#include <optional>
#include <vector>

#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

/// Rewraps the scroll-back and screen rows of a screen as logical lines at the width
/// max(cols, 1) and fits them into max(rows, 1) rows, keeping the cursor on the
/// character it stood on. Declines (none) when the screen came from a screen model
/// without a continuation value to place the cursor by, or when a double-width
/// character cannot fit in a row of width 1.
std::optional<ScreenGrid> reflow_screen(const ScreenGrid& screen, std::uint16_t rows,
                                        std::uint16_t cols);

/// Replaces the grid's primary screen by its reflowed form and takes the new size as the
/// terminal size; false (grid unchanged) when the reflow declines.
bool reflow_primary_screen(TerminalGrid& grid, std::uint16_t rows, std::uint16_t cols);

/// Cuts the tab stops to `cols` entries, or extends them with the default stops.
void fit_tab_stops(std::vector<std::uint8_t>& tab_stops, std::uint16_t cols);

/// The columns of a screen row that belong to its logical line: the pad column of a
/// wrapped row that gave way to a double-width character, else the used width (at
/// least 1 for a wrapped row).
std::uint16_t row_content_width(const GridRow& row) noexcept;

}  // namespace plax::terminal
