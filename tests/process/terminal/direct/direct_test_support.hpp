#pragma once

// Helpers of the direct-ingest tests: a dump of everything a fast path must leave exactly as
// the general path does, an observer that records what it is told, and a driver that feeds
// bytes through direct ingest and hands what it declines to the general path.

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "process/terminal/direct/direct_ingest.hpp"
#include "process/terminal/general/general_path.hpp"
#include "process/terminal/grid/row_queries.hpp"
#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal::testing {

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string colour_text(const TerminalColor& c) {
  switch (c.tag) {
    case ColorTag::indexed:
      return fmt::format("i{}", c.p0);
    case ColorTag::rgb:
      return fmt::format("#{:02x}{:02x}{:02x}", c.p0, c.p1, c.p2);
    default:
      return "d";
  }
}

inline std::string style_text(const CellStyle& s) {
  std::string flags;
  if (s.bold) flags += 'B';
  if (s.dim) flags += 'D';
  if (s.italic) flags += 'I';
  if (s.underline) flags += 'U';
  if (s.inverse) flags += 'R';
  if (s.strikethrough) flags += 'S';
  if (s.blink) flags += 'K';
  if (s.hidden) flags += 'H';
  return fmt::format("{}/{}/{}", flags, colour_text(s.fg_color), colour_text(s.bg_color));
}

inline std::string screen_state_text(const ScreenGrid& s) {
  std::string lf = "none";
  if (s.lf_continuation.kind() == LfContinuation::Kind::columns) {
    lf = fmt::format("cols{}", s.lf_continuation.columns());
  } else if (s.lf_continuation.kind() == LfContinuation::Kind::screen_model_mark) {
    lf = "mark";
  }
  std::string out = fmt::format(
      "cursor {},{} region {}..{} pen {} link '{}' lf {} wrap {} insert {} newline {} origin {} "
      "visible {} shape {} sync {} keypad {} appcursor {} mouse {}/{} paste {} focus {} rwrap {} "
      "g0 {} g1 {} active {} saved {} {},{}\n",
      s.cursor_row, s.cursor_col, s.scroll_top, s.scroll_bottom, style_text(s.pen),
      s.pen_link.uri(), lf, s.autowrap, s.insert_mode, s.newline_mode, s.origin_mode,
      s.cursor_visible, static_cast<int>(s.cursor_shape), s.synchronized_output, s.app_keypad,
      s.app_cursor, static_cast<int>(s.mouse_mode), static_cast<int>(s.mouse_encoding),
      s.bracketed_paste, s.focus_reporting, s.reverse_wrap, static_cast<int>(s.charset_g0),
      static_cast<int>(s.charset_g1), s.active_charset, s.saved_cursor_valid, s.saved_cursor_row,
      s.saved_cursor_col);
  for (std::size_t r = 0; r < s.screen_rows; ++r) {
    const GridRow* row = s.row_at(r);
    if (row == nullptr) {
      out += "(absent)\n";
      continue;
    }
    std::string text;
    std::string styles;
    for (const GridCell& c : row->cells) {
      if (row->lazily_blank) {
        text += '.';
        continue;
      }
      if (c.wide_spacer) {
        text += '~';
      } else if (!c.has_content()) {
        text += '.';
      } else {
        c.append_content(text);
      }
      if (!c.style.is_default() || c.link || c.wide) {
        styles += fmt::format(" {}:{}{}{}", &c - row->cells.data(), style_text(c.style),
                              c.link ? "@" + std::string(c.link.uri()) : "", c.wide ? "W" : "");
      }
    }
    out += fmt::format("|{}|{}{}\n", text, row->wrapped ? "+" : "", styles);
  }
  out +=
      fmt::format("history {} pending {} omitted {}\n", s.history_len(), s.pending_new, s.omitted);
  for (const SharedCompactLine& line : s.history) {
    auto [runs, wrapped] = expand_compact_line(*line);
    for (const LineRun& run : runs) {
      out += fmt::format("[{}|{}|{}]", run.text, style_text(run.style), run.link.value_or(""));
    }
    out += wrapped ? "+\n" : "\n";
  }
  return out;
}

/// Everything of the grid that the two ingest paths must agree on (publication bookkeeping,
/// caches and row-work statistics excepted).
inline std::string deep_dump(const TerminalGrid& grid) {
  std::string out =
      fmt::format("size {}x{} last {:x} scheme {} alt1049 {}\n", grid.rows, grid.cols,
                  grid.last_printed, grid.color_scheme_updates, grid.alternate_1049_active);
  out += "primary: " + screen_state_text(grid.primary);
  if (grid.alternate) out += "alternate: " + screen_state_text(*grid.alternate);
  return out;
}

/// Records the observer calls as text, in order.
class RecordingObserver final : public GridObserver {
 public:
  bool is_active() override { return active; }
  void observe_text(std::string_view bytes) override {
    calls.push_back("text:" + std::string(bytes));
  }
  void observe_raw(std::string_view bytes) override {
    calls.push_back("raw:" + std::string(bytes));
  }
  void observe_osc(std::string_view bytes, std::uint16_t selector,
                   std::string_view payload) override {
    calls.push_back(fmt::format("osc{}:{}:{}", selector, payload, bytes.size()));
  }

  bool active = true;
  std::vector<std::string> calls;
};

/// Feeds one chunk through direct ingest; whatever it declines goes to the general path
/// until the parser is back between sequences. A sequence cut by the chunk's end stays
/// with the general parser, which finishes it in the next chunk.
inline void feed_mixed(TerminalGrid& grid, std::span<const std::uint8_t> chunk) {
  std::size_t p = 0;
  while (p < chunk.size()) {
    if (!general_parser(grid).in_ground()) {
      run_general_parser(grid, chunk.subspan(p, 1));
      ++p;
      continue;
    }
    const DirectRunResult run = run_direct_mode(grid, chunk.subspan(p), nullptr);
    p += run.consumed;
    if (run.status == DirectRunStatus::completed) break;
    run_general_parser(grid, chunk.subspan(p, 1));
    ++p;
  }
}

/// Feeds bytes in chunks of `chunk` bytes through feed_mixed.
inline void feed_mixed_chunked(TerminalGrid& grid, std::string_view bytes, std::size_t chunk) {
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    feed_mixed(grid, bytes_of(bytes.substr(at, chunk)));
  }
}

}  // namespace plax::terminal::testing
