#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "process/terminal/grid/frame_rows.hpp"
#include "process/terminal/grid/screen_grid.hpp"
#include "process/terminal/publication/terminal_history.hpp"

// The records in which terminal state leaves for viewers. Run lists are shared,
// immutable rows (the same objects as the stream's base frame), so a record that
// holds one keeps it alive without copying it.

namespace plax::terminal {

/// "cursor" of a frame: position, visibility and shape.
struct CursorState {
  std::uint16_t row = 0;
  std::uint16_t col = 0;
  bool visible = true;
  CursorShape shape = CursorShape::block;

  friend bool operator==(const CursorState&, const CursorState&) = default;
};

/// "modes" of a frame, filled one to one from the active screen.
struct TerminalModes {
  bool app_keypad = false;
  bool app_cursor = false;
  bool alternate_scroll = false;
  bool bracketed_paste = false;
  std::uint16_t kitty_keyboard_flags = 0;
  std::uint8_t modify_other_keys = 0;
  bool cursor_visible = true;
  bool send_focus_mode = false;
  bool synchronized_output_mode = false;
  bool mouse_shift_capture = false;
  MouseMode mouse_protocol_mode = MouseMode::none;
  MouseEncoding mouse_protocol_encoding = MouseEncoding::default_encoding;

  friend bool operator==(const TerminalModes&, const TerminalModes&) = default;
};

/// "viewportState" of a frame: the scroll region and origin mode.
struct TerminalViewportState {
  std::uint16_t scroll_region_top = 0;
  std::uint16_t scroll_region_bottom = 0;
  bool origin_mode = false;

  friend bool operator==(const TerminalViewportState&, const TerminalViewportState&) = default;
};

/// Which screen a frame shows: "main" or "alt".
enum class TerminalBufferKind : std::uint8_t { main = 0, alt = 1 };

/// One operation on a viewer's screen; rows and columns count from 0 at the top left.
namespace frame_op {
struct ReplaceRow {
  std::uint16_t row = 0;
  SharedRenderedRow cells;
  bool wrapped = false;
};
struct ReplaceCells {
  std::uint16_t row = 0;
  std::uint16_t start_col = 0;
  SharedRenderedRow cells;
};
struct InsertRows {
  std::uint16_t row = 0;
  std::uint16_t bottom_row = 0;
  std::uint16_t count = 0;
};
struct DeleteRows {
  std::uint16_t row = 0;
  std::uint16_t bottom_row = 0;
  std::uint16_t count = 0;
};
struct SetCursor {
  CursorState cursor;
};
struct SetModes {
  TerminalModes modes;
};
struct SetTitle {
  std::optional<std::string> title;
};
struct SetBufferKind {
  TerminalBufferKind buffer_kind = TerminalBufferKind::main;
};
struct SetViewportState {
  TerminalViewportState viewport_state;
};
struct SetHistoryAnchor {
  std::optional<std::uint64_t> history_anchor_line_id;
};
}  // namespace frame_op

/// The variants in their wire order (replaceRow 0 ... setHistoryAnchor 9).
using FrameOp =
    std::variant<frame_op::ReplaceRow, frame_op::ReplaceCells, frame_op::InsertRows,
                 frame_op::DeleteRows, frame_op::SetCursor, frame_op::SetModes, frame_op::SetTitle,
                 frame_op::SetBufferKind, frame_op::SetViewportState, frame_op::SetHistoryAnchor>;

/// One viewer's step from one published picture to the next.
struct FramePatch {
  std::string attach_id;
  std::string terminal_id;
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;
  std::uint64_t from_screen_seq = 0;
  std::uint64_t to_screen_seq = 0;
  std::vector<FrameOp> ops;
};

/// A history line inside a history delta.
using RenderLine = TerminalRenderLine;

/// History lines a viewer has not seen yet.
struct TerminalHistoryDelta {
  std::string attach_id;
  std::string terminal_id;
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;
  std::uint64_t from_screen_seq = 0;
  std::uint64_t to_screen_seq = 0;
  std::optional<std::uint64_t> history_anchor_line_id;
  std::optional<std::uint64_t> start_line_id;
  std::optional<std::uint64_t> end_line_id;
  bool has_more_above = false;
  /// The carried lines replace the viewer's history instead of extending it.
  bool reset = false;
  bool lines_omitted = false;
  std::vector<RenderLine> lines;
};

/// A whole screen inside a snapshot, top row first.
struct VisibleGrid {
  std::vector<FrameRow> rows;
};

/// A page of history as the history commands return it.
struct TerminalHistoryChunk {
  std::int64_t terminal_id = 0;
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;
  std::optional<std::uint64_t> start_line_id;
  std::optional<std::uint64_t> end_line_id;
  bool has_more_above = false;
  std::vector<TerminalRenderLine> lines;
};

/// Result of the frame snapshot commands.
struct TerminalFrameSnapshot {
  std::int64_t terminal_id = 0;
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;
  std::uint64_t screen_seq = 0;
  TerminalBufferKind buffer_kind = TerminalBufferKind::main;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<std::string> title;
  VisibleGrid frame;
  CursorState cursor;
  TerminalModes modes;
  TerminalViewportState viewport_state;
  std::optional<std::uint64_t> history_anchor_line_id;
  std::optional<TerminalHistoryChunk> history_tail;
};

/// The wire form of a history page for the history commands.
TerminalHistoryChunk history_chunk_from_page(std::int64_t terminal_id, HistoryPage page);

}  // namespace plax::terminal
