#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/terminal_patch_stream/frame_row_ops.hpp"
#include "process/terminal_patch_stream/record_encodings.hpp"

namespace plax::terminal::testing {

inline LineRun run(std::string text, std::uint16_t width, CellStyle style = {},
                   std::optional<std::string> link = std::nullopt) {
  return LineRun{std::move(text), std::move(link), style, width};
}

/// A plain ASCII run, one column per byte.
inline LineRun text_run(std::string text) {
  const auto width = static_cast<std::uint16_t>(text.size());
  return run(std::move(text), width);
}

inline CellStyle bold() {
  CellStyle s;
  s.bold = true;
  return s;
}

inline FrameRow row(std::vector<LineRun> runs, bool wrapped = false) {
  return FrameRow{std::make_shared<const RenderedRow>(RenderedRow{std::move(runs), wrapped}),
                  wrapped};
}

/// A row of one plain ASCII run, or of no run for an empty text.
inline FrameRow text_row(std::string text) {
  if (text.empty()) return row({});
  return row({text_run(std::move(text))});
}

/// The operations as one JSON array, the way a viewer reads them.
inline std::string ops_json(const std::vector<FrameOp>& ops) {
  std::string out = "[";
  for (const FrameOp& op : ops) {
    if (out.size() > 1) out += ',';
    out += to_compact_json(op);
  }
  return out + "]";
}

}  // namespace plax::terminal::testing

namespace plax::terminal::testing {

/// A screen of plain rows (an empty text is an empty row), scroll region over all of it.
inline TerminalScreenState screen_of(const std::vector<std::string>& lines,
                                     TerminalBufferKind kind = TerminalBufferKind::main,
                                     std::optional<std::uint64_t> anchor = std::nullopt) {
  TerminalScreenState s;
  s.terminal_id = "7";
  s.rows = static_cast<std::uint16_t>(lines.size());
  s.cols = 80;
  s.buffer_kind = kind;
  s.history_anchor_line_id = anchor;
  s.viewport.scroll_region_bottom =
      static_cast<std::uint16_t>(lines.empty() ? 0 : lines.size() - 1);
  for (const std::string& line : lines) s.frame_rows.push_back(text_row(line));
  return s;
}

/// Row operations in short: "delete 0-39 x1", "insert 2-9 x1", "row 39:text", "cells 3@1:s".
inline std::string describe_ops(const std::vector<FrameOp>& ops) {
  const auto text_of = [](const SharedRenderedRow& r) {
    std::string t;
    for (const LineRun& run : row_runs(r)) t += run.text;
    return t;
  };
  std::string out;
  for (const FrameOp& op : ops) {
    if (!out.empty()) out += "; ";
    if (const auto* o = std::get_if<frame_op::ReplaceRow>(&op)) {
      out += "row " + std::to_string(o->row) + ":" + text_of(o->cells);
    } else if (const auto* c = std::get_if<frame_op::ReplaceCells>(&op)) {
      out += "cells " + std::to_string(c->row) + "@" + std::to_string(c->start_col) + ":" +
             text_of(c->cells);
    } else if (const auto* d = std::get_if<frame_op::DeleteRows>(&op)) {
      out += "delete " + std::to_string(d->row) + "-" + std::to_string(d->bottom_row) + " x" +
             std::to_string(d->count);
    } else if (const auto* i = std::get_if<frame_op::InsertRows>(&op)) {
      out += "insert " + std::to_string(i->row) + "-" + std::to_string(i->bottom_row) + " x" +
             std::to_string(i->count);
    } else {
      out += to_compact_json(op);
    }
  }
  return out;
}

}  // namespace plax::terminal::testing
