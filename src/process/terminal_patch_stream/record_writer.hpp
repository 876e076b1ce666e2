#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "process/terminal/publication/patch_stream_records.hpp"
#include "process/terminal_patch_stream/wire_records.hpp"

// How every terminal record is written, once for both keyed forms: the writer is the
// compact JSON writer or the keyed MessagePack writer, which take the same calls. Map
// headers carry the number of keys actually written, so omitted fields are not counted.

namespace plax::terminal::wire {

/// Which cell run form a record carries: stream runs leave out plain styles, command
/// results write every style entry.
enum class CellForm : std::uint8_t { stream, command_result };

inline std::string_view cursor_shape_name(CursorShape s) {
  switch (s) {
    case CursorShape::bar:
      return "bar";
    case CursorShape::underline:
      return "underline";
    default:
      return "block";
  }
}

inline std::string_view mouse_mode_name(MouseMode m) {
  switch (m) {
    case MouseMode::press:
      return "press";
    case MouseMode::press_release:
      return "press_release";
    case MouseMode::button_motion:
      return "button_motion";
    case MouseMode::any_motion:
      return "any_motion";
    default:
      return "none";
  }
}

inline std::string_view mouse_encoding_name(MouseEncoding e) {
  switch (e) {
    case MouseEncoding::utf8:
      return "utf8";
    case MouseEncoding::sgr:
      return "sgr";
    default:
      return "default";
  }
}

inline std::string_view buffer_kind_name(TerminalBufferKind k) {
  return k == TerminalBufferKind::alt ? "alt" : "main";
}

template <class W>
void optional_u64(W& w, std::optional<std::uint64_t> v) {
  if (v) {
    w.u64(*v);
  } else {
    w.null();
  }
}

template <class W>
void optional_string(W& w, const std::optional<std::string>& v) {
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

template <class W>
void write(W& w, const TerminalColor& c) {
  switch (c.tag) {
    case ColorTag::indexed:
      w.begin_map(2);
      w.key("kind");
      w.string("indexed");
      w.key("index");
      w.u64(c.p0);
      break;
    case ColorTag::rgb:
      w.begin_map(4);
      w.key("kind");
      w.string("rgb");
      w.key("red");
      w.u64(c.p0);
      w.key("green");
      w.u64(c.p1);
      w.key("blue");
      w.u64(c.p2);
      break;
    default:
      w.begin_map(1);
      w.key("kind");
      w.string("default");
  }
  w.end_map();
}

/// The eight flags in their wire order.
inline constexpr std::string_view kStyleFlagNames[] = {
    "bold", "dim", "italic", "underline", "inverse", "strikethrough", "blink", "hidden"};

inline std::array<bool, 8> style_flags(const CellStyle& s) {
  return {s.bold, s.dim, s.italic, s.underline, s.inverse, s.strikethrough, s.blink, s.hidden};
}

template <class W>
void write_style(W& w, const CellStyle& s, CellForm form) {
  const std::array<bool, 8> flags = style_flags(s);
  if (form == CellForm::command_result) {
    w.begin_map(10);
    w.key("fgColor");
    write(w, s.fg_color);
    w.key("bgColor");
    write(w, s.bg_color);
    for (std::size_t i = 0; i < flags.size(); ++i) {
      w.key(kStyleFlagNames[i]);
      w.boolean(flags[i]);
    }
    w.end_map();
    return;
  }
  std::size_t entries = !s.fg_color.is_default() + !s.bg_color.is_default();
  for (bool f : flags) entries += f;
  w.begin_map(entries);
  if (!s.fg_color.is_default()) {
    w.key("fgColor");
    write(w, s.fg_color);
  }
  if (!s.bg_color.is_default()) {
    w.key("bgColor");
    write(w, s.bg_color);
  }
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (!flags[i]) continue;
    w.key(kStyleFlagNames[i]);
    w.boolean(true);
  }
  w.end_map();
}

template <class W>
void write_run(W& w, const LineRun& run, CellForm form) {
  const bool styled = form == CellForm::command_result || !run.style.is_default();
  w.begin_map(2 + styled + run.link.has_value());
  w.key("text");
  w.string(run.text);
  w.key("width");
  w.u64(run.width);
  if (styled) {
    w.key("style");
    write_style(w, run.style, form);
  }
  if (run.link) {
    w.key("linkUri");
    w.string(*run.link);
  }
  w.end_map();
}

template <class W>
void write_runs(W& w, std::span<const LineRun> runs, CellForm form) {
  w.begin_array(runs.size());
  for (const LineRun& run : runs) write_run(w, run, form);
  w.end_array();
}

inline std::span<const LineRun> runs_of(const SharedRenderedRow& row) {
  return row ? std::span<const LineRun>(row->runs) : std::span<const LineRun>();
}

template <class W>
void write(W& w, const CursorState& c) {
  w.begin_map(4);
  w.key("row");
  w.u64(c.row);
  w.key("col");
  w.u64(c.col);
  w.key("visible");
  w.boolean(c.visible);
  w.key("shape");
  w.string(cursor_shape_name(c.shape));
  w.end_map();
}

template <class W>
void write(W& w, const TerminalModes& m) {
  w.begin_map(12);
  w.key("appKeypad");
  w.boolean(m.app_keypad);
  w.key("appCursor");
  w.boolean(m.app_cursor);
  w.key("alternateScroll");
  w.boolean(m.alternate_scroll);
  w.key("bracketedPaste");
  w.boolean(m.bracketed_paste);
  w.key("kittyKeyboardFlags");
  w.u64(m.kitty_keyboard_flags);
  w.key("modifyOtherKeys");
  w.u64(m.modify_other_keys);
  w.key("cursorVisible");
  w.boolean(m.cursor_visible);
  w.key("sendFocusMode");
  w.boolean(m.send_focus_mode);
  w.key("synchronizedOutputMode");
  w.boolean(m.synchronized_output_mode);
  w.key("mouseShiftCapture");
  w.boolean(m.mouse_shift_capture);
  w.key("mouseProtocolMode");
  w.string(mouse_mode_name(m.mouse_protocol_mode));
  w.key("mouseProtocolEncoding");
  w.string(mouse_encoding_name(m.mouse_protocol_encoding));
  w.end_map();
}

template <class W>
void write(W& w, const TerminalViewportState& v) {
  w.begin_map(3);
  w.key("scrollRegionTop");
  w.u64(v.scroll_region_top);
  w.key("scrollRegionBottom");
  w.u64(v.scroll_region_bottom);
  w.key("originMode");
  w.boolean(v.origin_mode);
  w.end_map();
}

template <class W>
void write_row_region(W& w, std::string_view type, std::uint16_t row, std::uint16_t bottom,
                      std::uint16_t count) {
  w.begin_map(4);
  w.key("type");
  w.string(type);
  w.key("row");
  w.u64(row);
  w.key("bottom_row");
  w.u64(bottom);
  w.key("count");
  w.u64(count);
  w.end_map();
}

template <class W>
void write(W& w, const FrameOp& op) {
  std::visit(
      [&w](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, frame_op::ReplaceRow>) {
          w.begin_map(4);
          w.key("type");
          w.string("replaceRow");
          w.key("row");
          w.u64(o.row);
          w.key("cells");
          write_runs(w, runs_of(o.cells), CellForm::stream);
          w.key("wrapped");
          w.boolean(o.wrapped);
        } else if constexpr (std::is_same_v<T, frame_op::ReplaceCells>) {
          w.begin_map(4);
          w.key("type");
          w.string("replaceCells");
          w.key("row");
          w.u64(o.row);
          w.key("start_col");
          w.u64(o.start_col);
          w.key("cells");
          write_runs(w, runs_of(o.cells), CellForm::stream);
        } else if constexpr (std::is_same_v<T, frame_op::InsertRows>) {
          write_row_region(w, "insertRows", o.row, o.bottom_row, o.count);
          return;
        } else if constexpr (std::is_same_v<T, frame_op::DeleteRows>) {
          write_row_region(w, "deleteRows", o.row, o.bottom_row, o.count);
          return;
        } else {
          w.begin_map(2);
          w.key("type");
          if constexpr (std::is_same_v<T, frame_op::SetCursor>) {
            w.string("setCursor");
            w.key("cursor");
            write(w, o.cursor);
          } else if constexpr (std::is_same_v<T, frame_op::SetModes>) {
            w.string("setModes");
            w.key("modes");
            write(w, o.modes);
          } else if constexpr (std::is_same_v<T, frame_op::SetTitle>) {
            w.string("setTitle");
            w.key("title");
            optional_string(w, o.title);
          } else if constexpr (std::is_same_v<T, frame_op::SetBufferKind>) {
            w.string("setBufferKind");
            w.key("buffer_kind");
            w.string(buffer_kind_name(o.buffer_kind));
          } else if constexpr (std::is_same_v<T, frame_op::SetViewportState>) {
            w.string("setViewportState");
            w.key("viewport_state");
            write(w, o.viewport_state);
          } else {
            static_assert(std::is_same_v<T, frame_op::SetHistoryAnchor>);
            w.string("setHistoryAnchor");
            w.key("history_anchor_line_id");
            optional_u64(w, o.history_anchor_line_id);
          }
        }
        w.end_map();
      },
      op);
}

template <class W>
void write(W& w, const FramePatch& p) {
  w.begin_map(7);
  w.key("attachId");
  w.string(p.attach_id);
  w.key("terminalId");
  w.string(p.terminal_id);
  w.key("runEpoch");
  w.u64(p.run_epoch);
  w.key("historyGeneration");
  w.u64(p.history_generation);
  w.key("fromScreenSeq");
  w.u64(p.from_screen_seq);
  w.key("toScreenSeq");
  w.u64(p.to_screen_seq);
  w.key("ops");
  w.begin_array(p.ops.size());
  for (const FrameOp& op : p.ops) write(w, op);
  w.end_array();
  w.end_map();
}

template <class W>
void write_line(W& w, const TerminalRenderLine& line, CellForm form) {
  w.begin_map(3);
  w.key("lineId");
  w.u64(line.line_id);
  w.key("wrapped");
  w.boolean(line.wrapped);
  w.key("cells");
  write_runs(w, line.runs(), form);
  w.end_map();
}

template <class W>
void write(W& w, const TerminalHistoryDelta& d) {
  w.begin_map(13);
  w.key("attachId");
  w.string(d.attach_id);
  w.key("terminalId");
  w.string(d.terminal_id);
  w.key("runEpoch");
  w.u64(d.run_epoch);
  w.key("historyGeneration");
  w.u64(d.history_generation);
  w.key("fromScreenSeq");
  w.u64(d.from_screen_seq);
  w.key("toScreenSeq");
  w.u64(d.to_screen_seq);
  w.key("historyAnchorLineId");
  optional_u64(w, d.history_anchor_line_id);
  w.key("startLineId");
  optional_u64(w, d.start_line_id);
  w.key("endLineId");
  optional_u64(w, d.end_line_id);
  w.key("hasMoreAbove");
  w.boolean(d.has_more_above);
  w.key("reset");
  w.boolean(d.reset);
  w.key("linesOmitted");
  w.boolean(d.lines_omitted);
  w.key("lines");
  w.begin_array(d.lines.size());
  for (const TerminalRenderLine& line : d.lines) write_line(w, line, CellForm::stream);
  w.end_array();
  w.end_map();
}

template <class W>
void write(W& w, const TerminalStatusChanged& s) {
  w.begin_map(5);
  w.key("attachId");
  optional_string(w, s.attach_id);
  w.key("terminalId");
  w.i64(s.terminal_id);
  w.key("runEpoch");
  w.u64(s.run_epoch);
  w.key("screenSeq");
  optional_u64(w, s.screen_seq);
  w.key("status");
  w.string(s.status);
  w.end_map();
}

template <class W>
void write(W& w, const FrameRow& row) {
  w.begin_map(2);
  w.key("wrapped");
  w.boolean(row.wrapped);
  w.key("cells");
  write_runs(w, runs_of(row.row), CellForm::stream);
  w.end_map();
}

template <class W>
void write(W& w, const VisibleGrid& grid) {
  w.begin_map(1);
  w.key("rows");
  w.begin_array(grid.rows.size());
  for (const FrameRow& row : grid.rows) write(w, row);
  w.end_array();
  w.end_map();
}

template <class W>
void write(W& w, const TerminalHistoryChunk& c) {
  w.begin_map(7);
  w.key("terminalId");
  w.i64(c.terminal_id);
  w.key("runEpoch");
  w.u64(c.run_epoch);
  w.key("historyGeneration");
  w.u64(c.history_generation);
  // An empty page has no first line; it starts where its (absent) end would be.
  w.key("startLineId");
  w.u64(c.start_line_id.value_or(0));
  w.key("endLineId");
  optional_u64(w, c.end_line_id);
  w.key("hasMoreAbove");
  w.boolean(c.has_more_above);
  w.key("lines");
  w.begin_array(c.lines.size());
  for (const TerminalRenderLine& line : c.lines) write_line(w, line, CellForm::command_result);
  w.end_array();
  w.end_map();
}

/// The snapshot fields after "terminalId"'s predecessor, shared by both snapshot records.
template <class W>
void write_snapshot_fields(W& w, const TerminalFrameSnapshot& s) {
  w.key("terminalId");
  w.i64(s.terminal_id);
  w.key("runEpoch");
  w.u64(s.run_epoch);
  w.key("historyGeneration");
  w.u64(s.history_generation);
  w.key("screenSeq");
  w.u64(s.screen_seq);
  w.key("bufferKind");
  w.string(buffer_kind_name(s.buffer_kind));
  w.key("cols");
  w.u64(s.cols);
  w.key("rows");
  w.u64(s.rows);
  w.key("title");
  optional_string(w, s.title);
  w.key("frame");
  write(w, s.frame);
  w.key("cursor");
  write(w, s.cursor);
  w.key("modes");
  write(w, s.modes);
  w.key("viewportState");
  write(w, s.viewport_state);
  w.key("historyAnchorLineId");
  optional_u64(w, s.history_anchor_line_id);
  if (s.history_tail) {
    w.key("historyTail");
    write(w, *s.history_tail);
  }
}

template <class W>
void write(W& w, const TerminalFrameSnapshot& s) {
  w.begin_map(13 + s.history_tail.has_value());
  write_snapshot_fields(w, s);
  w.end_map();
}

template <class W>
void write(W& w, const TerminalAttachSnapshot& s) {
  w.begin_map(14 + s.snapshot.history_tail.has_value());
  w.key("attachId");
  w.string(s.attach_id);
  write_snapshot_fields(w, s.snapshot);
  w.end_map();
}

template <class W>
void write(W& w, const TerminalAttachResume& r) {
  w.begin_map(6);
  w.key("attachId");
  w.string(r.attach_id);
  w.key("terminalId");
  w.i64(r.terminal_id);
  w.key("runEpoch");
  w.u64(r.run_epoch);
  w.key("historyGeneration");
  w.u64(r.history_generation);
  w.key("nextScreenSeq");
  w.u64(r.next_screen_seq);
  w.key("historyAnchorLineId");
  optional_u64(w, r.history_anchor_line_id);
  w.end_map();
}

template <class W>
void write(W& w, const AttachTerminalResponse& response) {
  w.begin_map(2);
  w.key("kind");
  w.string(std::holds_alternative<TerminalAttachResume>(response) ? "resume" : "snapshot");
  w.key("payload");
  std::visit([&w](const auto& payload) { write(w, payload); }, response);
  w.end_map();
}

template <class W>
void write(W& w, const LineRun& run) {
  write_run(w, run, CellForm::stream);
}

}  // namespace plax::terminal::wire
