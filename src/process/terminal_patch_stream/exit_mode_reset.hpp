#pragma once

#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

/// Leaves the terminal of an ended process as a shell prompt expects it: the alternate
/// screen is left (restoring the main screen's saved cursor when it was entered with one),
/// every input and reporting mode is turned off and the cursor is shown. When any of that
/// changed something, the screen seq advances by one and every row is rendered afresh;
/// returns whether it did. Runs with the output lock held.
bool reset_terminal_modes_for_exit(TerminalGrid& grid);

}  // namespace plax::terminal
