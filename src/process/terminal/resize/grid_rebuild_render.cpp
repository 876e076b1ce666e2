#include "process/terminal/resize/grid_rebuild_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <span>

#include "common/unicode_text.hpp"
#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/row_storage.hpp"
#include "process/terminal/resize/reflow.hpp"
#include "process/terminal/resize/reflow_lines.hpp"

namespace plax::terminal {

namespace {

void append_color(std::string& out, const TerminalColor& color, int selector) {
  switch (color.tag) {
    case ColorTag::default_color:
      break;
    case ColorTag::indexed:
      out += fmt::format(";{};5;{}", selector, color.p0);
      break;
    case ColorTag::rgb:
      out += fmt::format(";{};2;{};{};{}", selector, color.p0, color.p1, color.p2);
      break;
  }
}

std::string style_sgr(const CellStyle& s) {
  std::string out = "\x1b[0";
  if (s.bold) out += ";1";
  if (s.dim) out += ";2";
  if (s.italic) out += ";3";
  if (s.underline) out += ";4";
  if (s.blink) out += ";5";
  if (s.inverse) out += ";7";
  if (s.hidden) out += ";8";
  if (s.strikethrough) out += ";9";
  append_color(out, s.fg_color, 38);
  append_color(out, s.bg_color, 48);
  out += 'm';
  return out;
}

// A code point that a screen model would execute instead of showing.
bool is_control(char32_t cp) noexcept { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Appends text as printable UTF-8: controls inside a cell would act on the model, so they
// are shown as spaces.
void append_printable(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const text::DecodedChar c = text::decode_utf8_at(text, i);
    if (!c.valid || is_control(c.code_point)) {
      out += ' ';
    } else {
      out.append(text.substr(i, c.length));
    }
    i += c.length;
  }
}

void append_cell_content(std::string& out, const GridCell& cell) {
  if (cell.inline_char) {
    const char32_t cp = cell.inline_code;
    if (is_control(cp)) {
      out += ' ';
    } else {
      text::append_utf8(out, cp);
    }
    return;
  }
  const std::string_view text = cell.text.view();
  if (text.empty()) {
    out += ' ';
  } else {
    append_printable(out, text);
  }
}

// Writes escape sequences while remembering the pen and link already written, so that
// each is only written when it changes.
class EscapeWriter {
 public:
  explicit EscapeWriter(std::string& out) : out_(out) {}

  void use_style(const CellStyle& style) {
    if (style_known_ && style == style_) return;
    out_ += style_sgr(style);
    style_ = style;
    style_known_ = true;
  }
  void use_link(const SharedLink& link) {
    if (link == link_) return;
    out_ += "\x1b]8;;";
    if (link) append_printable(out_, link.uri());
    out_ += "\x1b\\";
    link_ = link;
  }
  void move_to(std::uint16_t row, std::uint16_t col) {
    out_ += fmt::format("\x1b[{};{}H", row + 1, col + 1);
  }
  void cell(const GridCell& cell) {
    use_style(cell.style);
    use_link(cell.link);
    append_cell_content(out_, cell);
  }
  std::string& out() { return out_; }

 private:
  std::string& out_;
  CellStyle style_;
  bool style_known_ = false;
  SharedLink link_;
};

// One logical row of the line rendition: every cell is printed (a blank as a space) so
// that a wrapped row reaches the right margin and the next character wraps after it.
void write_line(EscapeWriter& w, const std::vector<GridCell>& cells, bool wrapped,
                std::uint16_t width, bool last) {
  std::uint64_t col = 0;
  for (const GridCell& cell : cells) {
    if (cell.wide_spacer) continue;
    if (cell.has_content()) {
      w.cell(cell);
    } else {
      w.use_style(cell.style);
      w.use_link(SharedLink());
      w.out() += ' ';
    }
    col += cell.wide ? 2 : 1;
  }
  if (wrapped) {
    if (col < width) {
      w.use_style(CellStyle{});
      w.use_link(SharedLink());
      w.out().append(width - col, ' ');
    }
    return;
  }
  if (last) return;
  w.use_style(CellStyle{});
  w.use_link(SharedLink());
  w.out() += "\r\n";
}

std::vector<GridCell> row_line_cells(const GridRow& row) {
  const std::uint16_t cw = row_content_width(row);
  const CompactRowDescription source = row.lazily_blank
                                           ? CompactRowDescription::blank(cw)
                                           : CompactRowDescription::slice(row.cells, cw);
  return cells_for_compact_line(source, row.wrapped);
}

// The rows of a screen at fixed positions on a cleared model screen; default blanks are
// already there, styled blanks are erased with their style.
void write_rows(EscapeWriter& w, const ScreenGrid& screen, std::uint16_t width) {
  for (std::uint16_t r = 0; r < screen.screen_rows; ++r) {
    const GridRow* row = screen.row_at(r);
    if (row == nullptr || row->lazily_blank) continue;
    const std::size_t n = std::min<std::size_t>(row->cells.size(), width);
    std::size_t col = 0;
    bool positioned = false;
    while (col < n) {
      const GridCell& cell = row->cells[col];
      if (cell.wide_spacer) {
        ++col;
        positioned = false;
        continue;
      }
      if (!cell.has_content()) {
        if (cell.style.is_default()) {
          ++col;
          positioned = false;
          continue;
        }
        std::size_t end = col;
        while (end < n && !row->cells[end].has_content() && !row->cells[end].wide_spacer &&
               row->cells[end].style == cell.style) {
          ++end;
        }
        w.move_to(r, static_cast<std::uint16_t>(col));
        w.use_style(cell.style);
        w.use_link(SharedLink());
        w.out() += fmt::format("\x1b[{}X", end - col);
        col = end;
        positioned = false;
        continue;
      }
      if (!positioned) w.move_to(r, static_cast<std::uint16_t>(col));
      w.cell(cell);
      col += cell.wide ? 2 : 1;
      // After the last column the model waits to wrap: position explicitly next time.
      positioned = col < width;
    }
  }
}

void set_private(std::string& out, int mode, bool on) {
  out += fmt::format("\x1b[?{}{}", mode, on ? 'h' : 'l');
}

char charset_final(Charset c) noexcept { return c == Charset::dec_graphics ? '0' : 'B'; }

int cursor_shape_code(CursorShape shape) noexcept {
  switch (shape) {
    case CursorShape::bar:
      return 6;
    case CursorShape::underline:
      return 4;
    case CursorShape::block:
      break;
  }
  return 2;
}

// Puts the cursor where the screen has it; a cursor at the right margin with a wrap pending
// is recreated by printing the last cell again.
void place_cursor(EscapeWriter& w, const ScreenGrid& screen, std::uint16_t width) {
  const std::uint16_t row = screen.cursor_screen_row();
  const std::uint16_t shown_row =
      screen.origin_mode && row >= screen.scroll_top ? row - screen.scroll_top : row;
  if (screen.cursor_col < width) {
    w.move_to(shown_row, screen.cursor_col);
    return;
  }
  const GridRow* cells = screen.row_at(row);
  std::size_t last = width - 1u;
  if (cells != nullptr && !cells->lazily_blank && last < cells->cells.size()) {
    if (cells->cells[last].wide_spacer && last > 0) --last;
    const GridCell& cell = cells->cells[last];
    if (cell.has_content() && screen.autowrap) {
      w.move_to(shown_row, static_cast<std::uint16_t>(last));
      w.cell(cell);
      return;
    }
  }
  w.move_to(shown_row, static_cast<std::uint16_t>(width - 1u));
}

void write_modes(std::string& out, const ScreenGrid& s) {
  if (s.app_cursor) set_private(out, 1, true);
  if (s.app_keypad) out += "\x1b=";
  if (!s.autowrap) set_private(out, 7, false);
  if (s.insert_mode) out += "\x1b[4h";
  if (s.newline_mode) out += "\x1b[20h";
  if (s.reverse_wrap) set_private(out, 45, true);
  switch (s.mouse_mode) {
    case MouseMode::none:
      break;
    case MouseMode::press:
      set_private(out, 9, true);
      break;
    case MouseMode::press_release:
      set_private(out, 1000, true);
      break;
    case MouseMode::button_motion:
      set_private(out, 1002, true);
      break;
    case MouseMode::any_motion:
      set_private(out, 1003, true);
      break;
  }
  if (s.mouse_encoding == MouseEncoding::utf8) set_private(out, 1005, true);
  if (s.mouse_encoding == MouseEncoding::sgr) set_private(out, 1006, true);
  if (s.focus_reporting) set_private(out, 1004, true);
  if (s.alternate_scroll) set_private(out, 1007, true);
  if (s.bracketed_paste) set_private(out, 2004, true);
  if (s.synchronized_output) set_private(out, 2026, true);
  if (s.modify_other_keys != 0) out += fmt::format("\x1b[>4;{}m", s.modify_other_keys);
  if (s.kitty_flags != 0) out += fmt::format("\x1b[={};1u", s.kitty_flags);
  if (!s.cursor_visible) set_private(out, 25, false);
  out += fmt::format("\x1b[{} q", cursor_shape_code(s.cursor_shape));
  if (s.charset_g0 != Charset::ascii) out += fmt::format("\x1b({}", charset_final(s.charset_g0));
  if (s.charset_g1 != Charset::ascii) out += fmt::format("\x1b){}", charset_final(s.charset_g1));
  if (s.active_charset == 1) out += '\x0e';
}

// ---- Reading a screen model back ------------------------------------------------------

CellStyle style_from_model(const vt::ModelStyle& m) {
  auto color = [](const vt::ModelColor& c) {
    switch (c.kind) {
      case vt::ModelColor::Kind::indexed:
        return TerminalColor::indexed(c.index);
      case vt::ModelColor::Kind::rgb:
        return TerminalColor::rgb(c.red, c.green, c.blue);
      case vt::ModelColor::Kind::default_color:
        break;
    }
    return TerminalColor{};
  };
  CellStyle s;
  s.bold = m.bold;
  s.italic = m.italic;
  s.underline = m.underline != 0;
  s.blink = m.blink;
  s.inverse = m.reverse;
  s.strikethrough = m.strike;
  s.fg_color = color(m.fg);
  s.bg_color = color(m.bg);
  return s;
}

// Model cells as grid cells; a lone space is a blank, since the model cannot tell the two
// apart and a space shows nothing.
std::vector<GridCell> cells_from_model(const std::vector<vt::ModelCell>& cells, std::size_t width) {
  std::vector<GridCell> out(width);
  for (std::size_t i = 0; i < cells.size() && i < width; ++i) {
    const vt::ModelCell& m = cells[i];
    GridCell& cell = out[i];
    cell.style = style_from_model(m.style);
    if (m.wide_spacer()) {
      cell.style = CellStyle{};
      cell.wide_spacer = true;
      continue;
    }
    if (m.char_count == 0 || (m.char_count == 1 && m.chars[0] == U' ')) continue;
    if (m.char_count == 1 && m.chars[0] < 0x80) {
      cell.inline_char = true;
      cell.inline_code = static_cast<std::uint8_t>(m.chars[0]);
    } else {
      std::string text;
      for (std::size_t k = 0; k < m.char_count; ++k) text::append_utf8(text, m.chars[k]);
      cell.text.assign(text);
    }
    cell.wide = m.width == 2;
  }
  return out;
}

GridRow row_from_model(const std::vector<vt::ModelCell>& cells, std::uint16_t width) {
  GridRow row;
  row.cells = cells_from_model(cells, width);
  repair_wide_pairs(row, CellStyle{});
  if (row.stats() == RowStats{}) return GridRow::blank(width);
  return row;
}

ScreenGrid screen_from_model(const vt::ScreenModel& model, vt::ModelScreen which) {
  const std::uint16_t rows = std::max<std::uint16_t>(model.rows(), 1);
  const std::uint16_t cols = std::max<std::uint16_t>(model.cols(), 1);
  ScreenGrid screen = new_screen_grid(rows, cols);
  for (std::uint16_t r = 0; r < rows; ++r) {
    screen.rows[r] = row_from_model(model.row_cells(r, which), cols);
  }
  const bool primary = which == vt::ModelScreen::primary || !model.alternate_screen_active();
  if (primary) {
    for (std::size_t i = 0; i < model.scrollback_size(); ++i) {
      std::vector<GridCell> cells =
          cells_from_model(model.scrollback_line(i), model.scrollback_line(i).size());
      GridRow line;
      line.cells = std::move(cells);
      repair_wide_pairs(line, CellStyle{});
      const std::size_t used = std::min<std::size_t>(line.used_width, line.cells.size());
      screen.history.push_back(std::make_shared<const CompactLine>(
          encode_compact_line(std::span<const GridCell>(line.cells.data(), used), false)));
    }
  }

  const vt::ModelCursor cursor = model.cursor(which);
  screen.cursor_row = std::min<std::uint16_t>(cursor.row, rows - 1);
  // A wrap pending at the right margin is a cursor one past the last column.
  screen.cursor_col = cursor.pending_wrap ? cols : std::min<std::uint16_t>(cursor.col, cols);
  screen.cursor_visible = cursor.visible;
  screen.cursor_shape = cursor.shape == vt::CursorShape::bar         ? CursorShape::bar
                        : cursor.shape == vt::CursorShape::underline ? CursorShape::underline
                                                                     : CursorShape::block;

  const vt::ScreenModes& m = model.modes();
  screen.scroll_top = std::min<std::uint16_t>(m.scroll_top, rows - 1);
  screen.scroll_bottom = std::min<std::uint16_t>(m.scroll_bottom, rows - 1);
  if (screen.scroll_bottom <= screen.scroll_top) {
    screen.scroll_top = 0;
    screen.scroll_bottom = static_cast<std::uint16_t>(rows - 1);
  }
  screen.origin_mode = m.origin;
  screen.app_cursor = m.cursor_keys_application;
  screen.app_keypad = m.keypad_application;
  screen.autowrap = m.autowrap;
  screen.insert_mode = m.insert;
  screen.newline_mode = m.newline;
  screen.focus_reporting = m.focus_reporting;
  screen.bracketed_paste = m.bracketed_paste;
  switch (m.mouse) {
    case vt::MouseTracking::off:
      screen.mouse_mode = MouseMode::none;
      break;
    case vt::MouseTracking::click:
      screen.mouse_mode = MouseMode::press_release;
      break;
    case vt::MouseTracking::drag:
      screen.mouse_mode = MouseMode::button_motion;
      break;
    case vt::MouseTracking::motion:
      screen.mouse_mode = MouseMode::any_motion;
      break;
  }
  screen.mouse_encoding = m.mouse_encoding == vt::MouseEncoding::utf8 ? MouseEncoding::utf8
                          : m.mouse_encoding == vt::MouseEncoding::sgr
                              ? MouseEncoding::sgr
                              : MouseEncoding::default_encoding;
  screen.charset_g0 = m.g0 == '0' ? Charset::dec_graphics : Charset::ascii;
  screen.charset_g1 = m.g1 == '0' ? Charset::dec_graphics : Charset::ascii;
  screen.active_charset = m.shift_out ? 1 : 0;
  screen.pen = style_from_model(model.pen());
  // The model keeps no saved cursor: save the current one, as a fresh terminal would.
  screen.saved_pen = screen.pen;
  screen.saved_cursor_row = screen.cursor_row;
  screen.saved_cursor_col = std::min<std::uint16_t>(screen.cursor_col, cols - 1);
  screen.saved_cursor_valid = false;
  screen.lf_continuation = LfContinuation::screen_model_mark();
  return screen;
}

}  // namespace

std::optional<std::string> render_lines_as_escape_sequences(const ScreenGrid& screen) {
  if (screen.history.empty()) return std::nullopt;
  const GridRow* first = screen.row_at(0);
  const std::uint16_t width =
      first != nullptr ? clamp16(std::max<std::size_t>(first->cells.size(), 1)) : 1;
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  EscapeWriter w(out);
  w.use_style(CellStyle{});
  for (const SharedCompactLine& line : screen.history) {
    write_line(w, expand_compact_line_cells(*line), line->wrapped, width, false);
  }
  for (std::uint16_t r = 0; r < screen.screen_rows; ++r) {
    const GridRow* row = screen.row_at(r);
    const bool last = r + 1 == screen.screen_rows;
    if (row == nullptr) {
      write_line(w, {}, false, width, last);
      continue;
    }
    write_line(w, row_line_cells(*row), row->wrapped, width, last);
  }
  w.use_style(CellStyle{});
  w.use_link(SharedLink());
  const std::uint16_t col = std::min<std::uint16_t>(screen.cursor_col, width - 1u);
  w.move_to(screen.cursor_screen_row(), col);
  return out;
}

std::string render_screen_as_escape_sequences(const ScreenGrid& screen, std::uint16_t cols,
                                              const std::vector<std::uint8_t>& tab_stops) {
  const std::uint16_t width = std::max<std::uint16_t>(cols, 1);
  // Drawing happens with plain modes; the screen's own modes follow once it is drawn.
  std::string out = "\x1b[0m\x1b[r\x1b[?6l\x1b[4l\x1b[?7h\x1b(B\x1b)B\x0f\x1b[H\x1b[2J";
  out += "\x1b[3g";
  for (std::size_t c = 1; c < tab_stops.size() && c < width; ++c) {
    if (tab_stops[c] != 0) out += fmt::format("\x1b[{}G\x1bH", c + 1);
  }
  EscapeWriter w(out);
  w.use_style(CellStyle{});
  write_rows(w, screen, width);
  w.use_link(SharedLink());

  if (screen.saved_cursor_valid) {
    w.use_style(screen.saved_pen);
    w.move_to(std::min<std::uint16_t>(screen.saved_cursor_row, screen.screen_rows - 1u),
              std::min<std::uint16_t>(screen.saved_cursor_col, width - 1u));
    out +=
        "\x1b"
        "7";
  }
  const bool whole = screen.scroll_top == 0 && screen.scroll_bottom + 1 >= screen.screen_rows;
  if (!whole) out += fmt::format("\x1b[{};{}r", screen.scroll_top + 1, screen.scroll_bottom + 1);
  if (screen.origin_mode) set_private(out, 6, true);
  place_cursor(w, screen, width);
  write_modes(out, screen);
  w.use_style(screen.pen);
  w.use_link(screen.pen_link);
  return out;
}

std::string render_active_screen_as_escape_sequences(const TerminalGrid& grid) {
  return render_screen_as_escape_sequences(grid.active(), grid.cols, grid.tab_stops);
}

std::string render_grid_as_escape_sequences(const TerminalGrid& grid) {
  // The scroll-back goes first so that a model rebuilt from this keeps it: a grid later
  // loaded back from that model must not lose its history.
  std::string out = render_lines_as_escape_sequences(grid.primary).value_or(std::string());
  out += render_screen_as_escape_sequences(grid.primary, grid.cols, grid.tab_stops);
  if (grid.alternate) {
    out += "\x1b[?47h";
    out += render_screen_as_escape_sequences(*grid.alternate, grid.cols, grid.tab_stops);
  }
  return out;
}

ScreenGrid screen_grid_from_parser_screen(const vt::ScreenModel& model) {
  return screen_from_model(model, vt::ModelScreen::active);
}

ScreenGrid build_primary_screen_from_model(const vt::ScreenModel& model) {
  return screen_from_model(model, vt::ModelScreen::primary);
}

GridRow convert_screen_model_row(const vt::ScreenModel& model, std::uint16_t row,
                                 std::uint16_t width) {
  if (row >= model.rows()) return GridRow::blank(std::max<std::uint16_t>(width, 1));
  return row_from_model(model.row_cells(row), std::max<std::uint16_t>(width, 1));
}

void carry_unmodelled_settings(const ScreenGrid& from, ScreenGrid& to) {
  to.kitty_flags = from.kitty_flags;
  to.kitty_flags_stack = from.kitty_flags_stack;
  to.kitty_stack_depth = from.kitty_stack_depth;
  to.modify_other_keys = from.modify_other_keys;
  to.alternate_scroll = from.alternate_scroll;
  to.reverse_wrap = from.reverse_wrap;
  to.synchronized_output = from.synchronized_output;
  to.mouse_shift_capture = from.mouse_shift_capture;
}

void load_grid_from_parser_screen(TerminalGrid& grid, const vt::ScreenModel& model) {
  if (model.alternate_screen_active()) {
    // Only the alternate screen comes from the model: the primary screen was brought into
    // line when the alternate one was entered and is left as it stands.
    ScreenGrid next = screen_from_model(model, vt::ModelScreen::active);
    carry_unmodelled_settings(grid.alternate ? *grid.alternate : grid.primary, next);
    if (!grid.alternate) grid.alternate_from_1049 = true;
    grid.alternate = std::move(next);
  } else {
    const std::uint64_t generation = grid.primary.history_generation;
    ScreenGrid next = build_primary_screen_from_model(model);
    carry_unmodelled_settings(grid.primary, next);
    grid.primary = std::move(next);
    // The scroll-back was replaced as a whole: publication starts it over.
    grid.primary.history_generation = sat_add(generation, 1);
    invalidate_grid(grid.primary, GridInvalidationCause::active_screen_sync);
    grid.alternate.reset();
  }
  grid.rows = std::max<std::uint16_t>(model.rows(), 1);
  grid.cols = std::max<std::uint16_t>(model.cols(), 1);
  fit_tab_stops(grid.tab_stops, grid.cols);
  grid.last_printed = kNoLastPrinted;
}

}  // namespace plax::terminal
