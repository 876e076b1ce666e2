#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

/// A scroll-back line as runs, with its wrapped flag.
std::pair<std::vector<LineRun>, bool> expand_compact_line(const CompactLine& line);

/// The plain text of a row's cells up to `limit` columns; trailing blanks give nothing.
std::string row_plain_text(std::span<const GridCell> cells, std::uint16_t limit);

/// SipHash-1-3 (zero key) of the wrapped flag, the row's plain text and 0xFF.
std::uint64_t row_hash(const GridRow& row);

/// Brings the screen's row hash cache up to date (rehashing only dirty rows).
void refresh_row_hashes(ScreenGrid& screen);

/// A hash of what is visible (and of the scroll-back's length and revision),
/// computed at most once per update_count.
std::uint64_t screen_hash(TerminalGrid& grid);

/// The runs' texts concatenated, trailing Unicode white space removed.
std::string line_text_trimmed(std::span<const LineRun> runs);

/// Deep copies of the rendered rows of the active screen, top to bottom.
std::vector<RenderedRow> screen_rows_snapshot(TerminalGrid& grid);

/// Deep copies of rendered rows.
std::vector<RenderedRow> copy_rendered_rows(std::span<const RenderedRow> rows);

/// A detached copy of a screen: shared scroll-back lines and links, copied rows,
/// render cache copied, no row hash cache and no pending history updates.
ScreenGrid copy_screen_grid(const ScreenGrid& screen);

}  // namespace plax::terminal
