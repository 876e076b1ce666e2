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
