#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "process/terminal/grid/terminal_grid.hpp"
#include "vt/screen_model.hpp"

namespace plax::terminal {

/// The grid's shadow screen: a VT100 screen model fed beside the grid once the grid has
/// failed to place a character. Created on first use with the pty size (each value at
/// least 1) and history_limit lines of scroll-back.
vt::ScreenModel& shadow_screen(TerminalGrid& grid);

/// Replaces the shadow screen by a fresh model of the pty size (for a reset or rebuild).
void reset_shadow_screen(TerminalGrid& grid);

/// When the shadow screen has missed output, rebuilds it from the grid's own rendition.
void resync_shadow_screen(TerminalGrid& grid);

/// Feeds bytes to the shadow screen. With reload_at_alternate_entry, the grid's screens are
/// loaded from the shadow screen just before each entry into an alternate screen that
/// follows other bytes, so that the primary screen a full-screen program leaves behind is
/// the model's.
void feed_shadow_screen(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                        bool reload_at_alternate_entry);
inline void feed_shadow_screen(TerminalGrid& grid, std::string_view bytes,
                               bool reload_at_alternate_entry) {
  feed_shadow_screen(grid,
                     std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                     reload_at_alternate_entry);
}

/// Replaces the grid's screens by the shadow screen's content.
void load_grid_from_shadow_screen(TerminalGrid& grid);

}  // namespace plax::terminal
