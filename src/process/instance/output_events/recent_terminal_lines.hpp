#pragma once

// The newest lines a terminal shows, reaching into the scroll-back when the screen holds
// fewer than asked for.

#include <cstddef>
#include <string>
#include <vector>

#include "process/terminal/grid/terminal_grid.hpp"

namespace plax {

/// The last `count` lines of the active screen, oldest first, trailing blank rows dropped
/// and each line without trailing white space; older lines come from the scroll-back.
/// The caller holds the output lock.
std::vector<std::string> recent_terminal_lines(terminal::TerminalGrid& grid, std::size_t count);

}  // namespace plax
