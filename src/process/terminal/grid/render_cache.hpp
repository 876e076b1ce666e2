#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "process/terminal/grid/frame_rows.hpp"
#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

/// What other subsystems read of a terminal's current screen.
struct TerminalStateSummary {
  std::vector<FrameRow> frame_rows;
  std::vector<std::uint64_t> frame_digests;
  std::uint64_t screen_sequence = 0;
  std::uint64_t scrollback_len = 0;
  std::uint16_t scroll_top = 0;
  std::uint16_t scroll_bottom = 0;
  bool origin_mode = false;
  std::uint16_t cursor_row = 0;
  std::uint16_t cursor_col = 0;
  CursorShape cursor_shape = CursorShape::block;
  bool cursor_visible = true;
  std::uint16_t kitty_keyboard_flags = 0;
  std::uint8_t modify_other_keys = 0;
  MouseMode mouse_protocol_mode = MouseMode::none;
  MouseEncoding mouse_protocol_encoding = MouseEncoding::default_encoding;
  bool app_keypad = false;
  bool app_cursor = false;
  bool alternate_scroll = false;
  bool bracketed_paste = false;
  bool cursor_visible_mode = true;
  bool focus_reporting = false;
  bool synchronized_output = false;
  bool mouse_shift_capture = false;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool alternate_screen_active = false;
};

/// A copy of the render cache's dirty set when the cache matches the screen, else none.
std::optional<RowBitSet> render_cache_dirty_rows(ScreenGrid& screen);

/// Re-renders the dirty rows (or rebuilds the whole cache when it no longer matches).
void refresh_render_cache(ScreenGrid& screen);

/// Renders every row afresh.
void rebuild_render_cache(ScreenGrid& screen);

/// Shared copies of rendered rows with their wrapped flags, and their digests.
std::pair<std::vector<FrameRow>, std::vector<std::uint64_t>> share_frame_rows(
    std::span<const RenderedRow> rows);

/// The terminal's current screen as other subsystems read it.
TerminalStateSummary terminal_state_summary(TerminalGrid& grid);

}  // namespace plax::terminal
