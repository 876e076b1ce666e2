#pragma once

// A process terminal as plain text: its displayed rows, or its most recent lines with
// scroll-back filling in below a short screen. Reads the terminal model and changes only
// its render cache.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "process/terminal/grid/rendered_row.hpp"
#include "process/terminal/grid/terminal_grid.hpp"

namespace plax {

/// Turns one terminal row into its text.
using TerminalRowRenderer = std::function<std::string(const terminal::RenderedRow&)>;

/// The row's runs as they stand, trailing blanks included.
std::string render_row_text(const terminal::RenderedRow& row);

/// The lines of `text` (split at line feeds, "\r\n" counting as one break) with trailing
/// white space cut and empty lines at the end dropped, joined with line feeds.
std::string normalize_text_lines(std::string_view text);

/// Every displayed row of the active screen, untrimmed, joined with line feeds.
std::string render_terminal_rows_text(terminal::TerminalGrid& grid);

/// The rows' texts, in order.
std::vector<std::string> render_rows(std::span<const terminal::RenderedRow> rows,
                                     const TerminalRowRenderer& renderer);

/// At most `count` texts, oldest first: the screen's rows without empty texts at the end;
/// on the primary screen, when fewer than `count` remain, the newest scroll-back rows
/// come before them to fill up.
std::vector<std::string> recent_terminal_lines(terminal::TerminalGrid& grid, std::size_t count,
                                               const TerminalRowRenderer& renderer);

}  // namespace plax
