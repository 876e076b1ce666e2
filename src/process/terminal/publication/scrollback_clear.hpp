#pragma once

#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

/// Clears the scroll-back as a shell's "clear" does: the cursor's line moves to the top
/// of the primary screen with its text, every row below it is blanked with the pen and
/// the scroll-back is emptied, recording for publication that the history was cleared.
/// Acts on the primary screen also while the alternate screen is shown. The caller
/// holds the output lock and publishes afterwards.
void clear_grid_scrollback(TerminalGrid& grid);

}  // namespace plax::terminal
