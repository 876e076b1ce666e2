#pragma once

// Prompts an agent tool draws on its screen while it waits for the user: a permission
// question or a selection menu, recognised in the text of the visible rows.

#include <cstdint>
#include <string>
#include <string_view>

#include "process/terminal/grid/terminal_grid.hpp"

namespace plax {

enum class ScreenPrompt : int8_t { NotEvaluated = -1, None = 0, Permission = 1, Selection = 2 };

/// The visible rows of the screen shown, one line per row without trailing white space,
/// trailing empty lines dropped, joined by line feeds.
std::string visible_screen_text(terminal::TerminalGrid& grid);

/// The prompt the screen text shows, or `None`.
ScreenPrompt detect_screen_prompt(std::string_view screen_text);

}  // namespace plax
