#include "process/instance/output_screen_replay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <variant>

#include "common/unicode_text.hpp"
#include "process/terminal/grid/compact_line.hpp"
#include "process/terminal/resize/reflow.hpp"

namespace plax::terminal {

namespace {

constexpr std::uint16_t kMaxCoordinate = 65535;

std::uint16_t sat_inc(std::uint32_t value, std::uint32_t add = 1) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(value + add, kMaxCoordinate));
}

void append_color(std::vector<std::string>& params, const TerminalColor& c, bool foreground) {
  const int base = foreground ? 30 : 40;
  switch (c.tag) {
    case ColorTag::default_color:
      params.push_back(fmt::format("{}", base + 9));
      return;
    case ColorTag::indexed:
      if (c.p0 < 8) {
        params.push_back(fmt::format("{}", base + c.p0));
      } else if (c.p0 < 16) {
        params.push_back(fmt::format("{}", base + 60 + c.p0 - 8));
      } else {
        params.push_back(fmt::format("{};5;{}", base + 8, c.p0));
      }
      return;
    case ColorTag::rgb:
      params.push_back(fmt::format("{};2;{};{};{}", base + 8, c.p0, c.p1, c.p2));
      return;
  }
}

bool same_style(const CellStyle& a, const CellStyle& b) {
  return a.bold == b.bold && a.dim == b.dim && a.italic == b.italic && a.underline == b.underline &&
         a.inverse == b.inverse && a.strikethrough == b.strikethrough && a.blink == b.blink &&
         a.hidden == b.hidden && a.fg_color == b.fg_color && a.bg_color == b.bg_color;
}

CharsetState charsets_of(const ScreenGrid& s) {
  return {s.charset_g0 == Charset::dec_graphics, s.charset_g1 == Charset::dec_graphics,
          s.active_charset == 1};
}

CharsetState saved_charsets_of(const ScreenGrid& s) {
  return {s.saved_charset_g0 == Charset::dec_graphics, s.saved_charset_g1 == Charset::dec_graphics,
          s.saved_active_charset == 1};
}

void append_cell_text(std::string& out, const GridCell& cell) {
  if (cell.inline_char) {
    text::append_utf8(out, cell.inline_code);
  } else {
    out.append(cell.text.view());
  }
}

bool is_plain_blank(const GridCell& c) {
  return !c.has_content() && !c.wide && !c.wide_spacer && c.style.is_default() && !c.link;
}

bool is_styled_blank(const GridCell& c) {
  return !c.style.is_default() || c.link || c.wide || c.wide_spacer;
}

void set_origin(std::string& out, bool on) { out += on ? "\x1b[?6h" : "\x1b[?6l"; }

// Writes the rows of one screen, following the cursor and the style it leaves behind.
class RowWriter {
 public:
  RowWriter(std::string& out, std::uint16_t width, CellStyle& style)
      : out_(out), width_(width), style_(style) {}

  void write(const ScreenGrid& screen) {
    std::uint32_t i = 0;
    for (const std::uint64_t index : screen.row_map) {
      if (index >= screen.rows.size()) continue;
      write_row(screen.rows[index],
                static_cast<std::uint16_t>(std::min<std::uint32_t>(i, kMaxCoordinate)));
      ++i;
    }
  }

 private:
  struct Run {
    CellStyle style;
    std::uint16_t start = 0;
  };

  // A space, BS and an erase at the start of a row make the receiving terminal mark the
  // row above as wrapped without leaving anything visible.
  void continue_wrapped_row(std::uint16_t row) {
    write_sgr_transition(CellStyle{}, out_, style_);
    out_ += " \b\x1b[X";
    cursor_row_ = row;
    cursor_col_ = 0;
  }

  bool on_previous_row(std::uint16_t row) const { return row > 0 && cursor_row_ == row - 1; }

  void position_for_text(std::uint16_t row, std::uint16_t col, bool wide) {
    if (cursor_row_ == row && cursor_col_ == col) return;
    if (previous_wrapped_ && on_previous_row(row) && col == 0 &&
        cursor_col_ >= width_ - (wide ? 2 : 1)) {
      cursor_row_ = row;
      cursor_col_ = 0;
      return;
    }
    write_cursor_position(out_, row, col);
    cursor_row_ = row;
    cursor_col_ = col;
  }

  void flush(std::optional<Run>& run, std::uint16_t row, std::uint16_t col, bool to_end) {
    if (!run) return;
    if (previous_wrapped_ && on_previous_row(row) && cursor_col_ >= width_) {
      if (run->start == 0) {
        out_ += " \b";
      } else {
        out_.append(run->start, ' ');
      }
    } else if (cursor_row_ != row || cursor_col_ != run->start) {
      write_cursor_position(out_, row, run->start);
    }
    write_sgr_transition(run->style, out_, style_);
    const std::uint16_t length = static_cast<std::uint16_t>(col - run->start);
    if (to_end) {
      out_ += "\x1b[K";
    } else if (length <= 1) {
      out_ += "\x1b[X";
    } else {
      out_ += fmt::format("\x1b[{}X", length);
    }
    cursor_row_ = row;
    cursor_col_ = run->start;
    run.reset();
  }

  void write_row(const GridRow& r, std::uint16_t row) {
    if (r.lazily_blank) {
      if (previous_wrapped_) continue_wrapped_row(row);
      previous_wrapped_ = r.wrapped;
      return;
    }
    std::size_t n = std::min<std::size_t>({r.used_width, r.cells.size(), kMaxCoordinate});
    if (n == 0 && r.wrapped) n = 1;
    static const GridCell kBlank;
    const GridCell& first = r.cells.empty() ? kBlank : r.cells[0];
    if (previous_wrapped_ && is_plain_blank(first)) continue_wrapped_row(row);

    std::optional<Run> run;
    std::size_t col = 0;
    while (col < n && col < r.cells.size()) {
      const GridCell& cell = r.cells[col];
      const auto c16 = static_cast<std::uint16_t>(col);
      if (cell.has_content()) {
        flush(run, row, c16, false);
        position_for_text(row, c16, cell.wide);
        write_sgr_transition(cell.style, out_, style_);
        append_cell_text(out_, cell);
        cursor_col_ = sat_inc(c16, cell.wide ? 2 : 1);
        col += cell.wide ? 2 : 1;
        continue;
      }
      if (run && same_style(run->style, cell.style)) {
        ++col;
        continue;
      }
      flush(run, row, c16, false);
      if (is_styled_blank(cell)) run = Run{cell.style, c16};
      ++col;
    }
    flush(run, row, static_cast<std::uint16_t>(col), true);
    previous_wrapped_ = r.wrapped;
  }

  std::string& out_;
  std::uint16_t width_;
  CellStyle& style_;
  std::uint16_t cursor_row_ = 0;
  std::uint16_t cursor_col_ = 0;
  bool previous_wrapped_ = false;
};

const GridCell* last_cell(const ScreenGrid& screen, std::uint16_t row, std::uint16_t width) {
  const GridRow* r = screen.row_at(row);
  if (r == nullptr || r->lazily_blank || r->cells.size() < width) return nullptr;
  std::size_t at = width - 1u;
  if (r->cells[at].wide_spacer && width >= 2) at = width - 2u;
  return &r->cells[at];
}

// Puts the cursor at (row, col) of the screen; a cursor past the last column (a wrap
// pending) is recreated by writing a last character again.
void place_cursor(std::string& out, const ScreenGrid& screen, std::uint16_t width,
                  std::uint16_t row, std::uint16_t col, bool origin, CellStyle& style) {
  const std::uint16_t rows = std::max<std::uint16_t>(screen.screen_rows, 1);
  row = std::min<std::uint16_t>(row, rows - 1);
  const std::uint16_t top = origin ? screen.scroll_top : 0;
  const auto written = [&](std::uint16_t r) {
    return static_cast<std::uint16_t>(r >= top ? r - top : 0);
  };
  if (col < width) {
    write_cursor_position(out, written(row), col);
    return;
  }
  const CellStyle before = style;
  const auto rewrite = [&](std::uint16_t r) {
    const GridCell* cell = last_cell(screen, r, width);
    if (cell == nullptr || !cell->has_content()) return false;
    const std::uint16_t at = cell->wide ? width - 2 : width - 1;
    write_cursor_position(out, written(r), at);
    write_sgr_transition(cell->style, out, style);
    append_cell_text(out, *cell);
    write_sgr_transition(before, out, style);
    return true;
  };
  if (rewrite(row)) return;
  for (std::uint16_t r = row; r > top;) {
    --r;
    if (rewrite(r)) {
      out.append(row - r, '\n');
      return;
    }
  }
  write_cursor_position(out, written(row), width - 1);
  out += ' ';
  const GridCell* cell = nullptr;
  if (const GridRow* r = screen.row_at(row);
      r != nullptr && !r->lazily_blank && r->cells.size() >= width) {
    cell = &r->cells[width - 1u];
  }
  write_sgr_transition(cell != nullptr ? cell->style : CellStyle{}, out, style);
  out +=
      "\x1b"
      "7\b\x1b[X\x1b"
      "8";
  write_sgr_transition(before, out, style);
}

void write_mode_tail(std::string& out, const ScreenGrid& s) {
  out += s.app_keypad ? "\x1b=" : "\x1b>";
  out += s.app_cursor ? "\x1b[?1h" : "\x1b[?1l";
  out += s.autowrap ? "\x1b[?7h" : "\x1b[?7l";
  out += s.insert_mode ? "\x1b[4h" : "\x1b[4l";
  out += s.newline_mode ? "\x1b[20h" : "\x1b[20l";
  out += s.reverse_wrap ? "\x1b[?45h" : "\x1b[?45l";
  if (s.alternate_scroll) out += "\x1b[?1007h";
  out += s.focus_reporting ? "\x1b[?1004h" : "\x1b[?1004l";
  out += s.synchronized_output ? "\x1b[?2026h" : "\x1b[?2026l";
  if (s.mouse_shift_capture) out += "\x1b[>1s";
  out += s.bracketed_paste ? "\x1b[?2004h" : "\x1b[?2004l";
  const std::size_t depth = std::min<std::size_t>(s.kitty_stack_depth, s.kitty_flags_stack.size());
  for (std::size_t i = 0; i < depth; ++i) out += fmt::format("\x1b[>{}u", s.kitty_flags_stack[i]);
  if (s.modify_other_keys != 0) out += fmt::format("\x1b[>4;{}m", s.modify_other_keys);
  switch (s.mouse_mode) {
    case MouseMode::press:
      out += "\x1b[?9h";
      break;
    case MouseMode::press_release:
      out += "\x1b[?1000h";
      break;
    case MouseMode::button_motion:
      out += "\x1b[?1002h";
      break;
    case MouseMode::any_motion:
      out += "\x1b[?1003h";
      break;
    case MouseMode::none:
      break;
  }
  if (s.mouse_encoding == MouseEncoding::sgr) out += "\x1b[?1006h";
  if (s.mouse_encoding == MouseEncoding::utf8) out += "\x1b[?1005h";
}

void write_tab_stops(std::string& out, const std::vector<std::uint8_t>& tab_stops,
                     std::uint16_t width) {
  bool is_default = tab_stops.size() == width;
  for (std::size_t c = 0; is_default && c < tab_stops.size(); ++c) {
    is_default = (tab_stops[c] != 0) == (c != 0 && c % 8 == 0);
  }
  if (is_default) return;
  out += "\x1b[3g";
  for (std::size_t c = 0; c < tab_stops.size(); ++c) {
    if (tab_stops[c] == 0) continue;
    write_cursor_position(out, 0, static_cast<std::uint16_t>(c));
    out += "\x1bH";
  }
}

// The history line of a screen row, as the row would be retired into the history.
CompactLine row_line(const GridRow& row) {
  const std::uint16_t width = row_content_width(row);
  if (row.lazily_blank)
    return encode_compact_line(CompactRowDescription::blank(width), row.wrapped);
  const std::size_t n = std::min<std::size_t>(width, row.cells.size());
  return encode_compact_line(std::span<const GridCell>(row.cells.data(), n), row.wrapped);
}

// Writes one history line; returns whether it wrote anything.
bool write_line(std::string& out, const CompactLine& line, CellStyle& style) {
  const std::size_t before = out.size();
  std::visit(
      [&](const auto& form) {
        using Form = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<Form, CompactLine::Ascii>) {
          if (!form.text.empty()) {
            write_sgr_transition(CellStyle{}, out, style);
            out += form.text;
          }
        } else if constexpr (std::is_same_v<Form, CompactLine::StyledAscii> ||
                             std::is_same_v<Form, CompactLine::LinkedAscii>) {
          for (const auto& span : form.spans) {
            write_sgr_transition(span.style, out, style);
            out += std::string_view(form.text).substr(span.start, span.length);
          }
        } else if constexpr (std::is_same_v<Form, CompactLine::Runs>) {
          for (const LineRun& run : form.runs) {
            write_sgr_transition(run.style, out, style);
            out += run.text;
          }
        } else {
          for (const GridCell& cell : form.cells) {
            write_sgr_transition(cell.style, out, style);
            if (cell.has_content()) {
              append_cell_text(out, cell);
            } else {
              out += ' ';
            }
          }
        }
      },
      line.form);
  return out.size() != before;
}

}  // namespace

void write_sgr_transition(const CellStyle& next, std::string& out, CellStyle& current) {
  if (same_style(next, current)) return;
  if (next.is_default()) {
    out += "\x1b[m";
    current = next;
    return;
  }
  std::vector<std::string> params;
  if (!(next.fg_color == current.fg_color)) append_color(params, next.fg_color, true);
  if (!(next.bg_color == current.bg_color)) append_color(params, next.bg_color, false);
  if (next.bold && !current.bold) {
    params.emplace_back("1");
  } else if (!next.bold && (current.bold || next.dim != current.dim)) {
    params.emplace_back(next.dim ? "2" : "22");
  }
  const auto flag = [&](bool a, bool b, const char* on, const char* off) {
    if (a != b) params.emplace_back(a ? on : off);
  };
  flag(next.italic, current.italic, "3", "23");
  flag(next.underline, current.underline, "4", "24");
  flag(next.blink, current.blink, "5", "25");
  flag(next.inverse, current.inverse, "7", "27");
  flag(next.hidden, current.hidden, "8", "28");
  flag(next.strikethrough, current.strikethrough, "9", "29");
  if (!params.empty()) out += fmt::format("\x1b[{}m", fmt::join(params, ";"));
  current = next;
}

void write_cursor_position(std::string& out, std::uint16_t row, std::uint16_t col) {
  if (row == 0 && col == 0) {
    out += "\x1b[H";
  } else {
    out += fmt::format("\x1b[{};{}H", sat_inc(row), sat_inc(col));
  }
}

void write_scroll_region(std::string& out, std::uint16_t rows, std::uint16_t top,
                         std::uint16_t bottom) {
  const std::uint16_t last = rows == 0 ? 0 : rows - 1;
  if (top == 0 && bottom >= last) {
    out += "\x1b[r";
  } else {
    out += fmt::format("\x1b[{};{}r", sat_inc(top), sat_inc(bottom));
  }
}

void write_charset_transition(std::string& out, const CharsetState& from, const CharsetState& to) {
  if (from.g0_line_drawing != to.g0_line_drawing) out += to.g0_line_drawing ? "\x1b(0" : "\x1b(B";
  if (from.g1_line_drawing != to.g1_line_drawing) out += to.g1_line_drawing ? "\x1b)0" : "\x1b)B";
  if (from.g1_shifted_in != to.g1_shifted_in) out += to.g1_shifted_in ? '\x0e' : '\x0f';
}

void write_screen_replay(std::string& out, const ScreenGrid& screen, std::uint16_t cols,
                         const std::vector<std::uint8_t>& tab_stops) {
  const std::uint16_t width = std::max<std::uint16_t>(cols, 1);
  const std::uint16_t rows = screen.screen_rows;
  out += screen.cursor_visible ? "\x1b[?25h" : "\x1b[?25l";
  out += "\x1b[m\x1b[?6l";
  write_scroll_region(out, rows, 0, rows == 0 ? 0 : rows - 1);
  out += "\x1b[H\x1b[J";
  CellStyle style;
  RowWriter(out, width, style).write(screen);

  write_tab_stops(out, tab_stops, width);
  if (screen.scroll_top != 0 || screen.scroll_bottom != (rows == 0 ? 0 : rows - 1)) {
    write_scroll_region(out, rows, screen.scroll_top, screen.scroll_bottom);
  }
  if (screen.origin_mode) set_origin(out, true);

  const bool saved = screen.saved_cursor_valid;
  const bool saved_origin = saved ? screen.saved_origin_mode : screen.origin_mode;
  const CharsetState saved_charsets = saved ? saved_charsets_of(screen) : charsets_of(screen);
  const CellStyle& saved_pen = saved ? screen.saved_pen : screen.pen;
  if (saved_origin != screen.origin_mode) set_origin(out, saved_origin);
  write_charset_transition(out, CharsetState{}, saved_charsets);
  place_cursor(out, screen, width, saved ? screen.saved_cursor_row : screen.cursor_row,
               saved ? screen.saved_cursor_col : screen.cursor_col, saved_origin, style);
  write_sgr_transition(saved_pen, out, style);
  out +=
      "\x1b"
      "7";

  if (screen.origin_mode != saved_origin) set_origin(out, screen.origin_mode);
  write_charset_transition(out, saved_charsets, charsets_of(screen));
  place_cursor(out, screen, width, screen.cursor_row, screen.cursor_col, screen.origin_mode, style);
  write_sgr_transition(screen.pen, out, style);
  write_mode_tail(out, screen);
}

void write_active_screen_replay(std::string& out, const TerminalGrid& grid) {
  write_screen_replay(out, grid.active(), grid.cols, grid.tab_stops);
}

void write_active_screen_entry_replay(std::string& out, const TerminalGrid& grid) {
  if (grid.alternate) {
    out += grid.alternate_from_1049 ? "\x1b[?1049h" : "\x1b[?1047h";
    write_charset_transition(out, charsets_of(grid.primary), charsets_of(*grid.alternate));
  }
  write_active_screen_replay(out, grid);
}

std::optional<std::string> write_history_text(const ScreenGrid& screen) {
  std::string out;
  CellStyle style;
  bool wrote = false;
  bool line_break = false;
  const std::size_t rows = std::count_if(screen.row_map.begin(), screen.row_map.end(),
                                         [&](std::uint64_t i) { return i < screen.rows.size(); });
  const std::size_t total = screen.history.size() + rows;
  std::size_t written = 0;
  const auto emit = [&](const CompactLine& line) {
    wrote = write_line(out, line, style) || wrote;
    if (++written < total && !line.wrapped) {
      out += "\r\n";
      line_break = true;
    }
  };
  for (const SharedCompactLine& line : screen.history) emit(*line);
  for (const std::uint64_t index : screen.row_map) {
    if (index < screen.rows.size()) emit(row_line(screen.rows[index]));
  }
  if (!wrote && !line_break) return std::nullopt;
  return out;
}

void write_full_terminal_replay(std::string& out, const TerminalGrid& grid) {
  if (std::optional<std::string> history = write_history_text(grid.primary)) out += *history;
  write_screen_replay(out, grid.primary, grid.cols, grid.tab_stops);
  if (!grid.alternate) return;
  std::string entry;
  write_active_screen_entry_replay(entry, grid);
  constexpr std::string_view kLegacyEntry = "\x1b[?1047h";
  if (entry.starts_with(kLegacyEntry)) entry.replace(0, kLegacyEntry.size(), "\x1b[?47h");
  out += entry;
}

}  // namespace plax::terminal
