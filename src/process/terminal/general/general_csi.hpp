#pragma once

// The complete CSI repertoire of the terminal model: every CSI sequence that direct ingest does
// not take arrives here through the general path.

#include <cstdint>
#include <span>

#include "process/terminal/edit/grid_performer.hpp"
#include "process/terminal/grid/terminal_grid.hpp"
#include "vt/escape_parser.hpp"

namespace plax::terminal {

/// The CSI callback: flushes the pending text, counts the sequence, applies it to the grid and
/// hands any query it asks to the performer's event sink.
void csi_dispatch(GridPerformer& performer, const vt::CsiParams& params,
                  std::span<const std::uint8_t> intermediates, std::uint8_t final_byte);

/// Counts one CSI sequence in the statistics block by its shape.
void count_csi_statistics(ParseStatistics& statistics, const vt::CsiParams& params,
                          std::span<const std::uint8_t> intermediates, std::uint8_t final_byte);

/// Insert (IL) or delete (DL) n lines at the cursor of the active screen by rotating row-map
/// entries down to scroll_bottom; rows are reset in place, never copied.
void insert_lines(TerminalGrid& grid, std::uint16_t n);
void delete_lines(TerminalGrid& grid, std::uint16_t n);

/// Keyboard-protocol flag stack operations, applied to both screens.
void push_keyboard_flags(TerminalGrid& grid, std::uint16_t flags);
void pop_keyboard_flags(TerminalGrid& grid, std::uint16_t count);
void set_keyboard_flags(TerminalGrid& grid, std::uint16_t flags);

/// CHT and CBT: n tab stops right or left of the cursor.
void tab_forward(TerminalGrid& grid, std::uint16_t n);
void tab_backward(TerminalGrid& grid, std::uint16_t n);

}  // namespace plax::terminal
