#include "vt/screen_state_writer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "vt/cell_sequences.hpp"

namespace plax::vt {

namespace {

// Writes the rows of one screen. The stream's pen is tracked so that a style is only written
// when it changes; blank cells with a style are erased with that style (ECH), default blank
// cells are skipped because a fresh screen already holds them.
class RowWriter {
 public:
  RowWriter(std::string& out, const ScreenModel& model) : out_(out), model_(model) {}

  void write_screen(ModelScreen screen) {
    for (std::uint16_t row = 0; row < model_.rows(); ++row) {
      write_row(row, model_.row_cells(row, screen));
    }
  }

  void use_style(const ModelStyle& style) {
    if (style == pen_) return;
    out_ += style_sgr(style);
    pen_ = style;
  }

 private:
  void move_to(std::uint16_t row, std::uint16_t col) {
    if (at_known_ && row == at_row_ && col == at_col_) return;
    out_ += fmt::format("\x1b[{};{}H", row + 1, col + 1);
    at_known_ = true;
    at_row_ = row;
    at_col_ = col;
  }

  void write_row(std::uint16_t row, const std::vector<ModelCell>& cells) {
    const std::uint16_t cols = static_cast<std::uint16_t>(cells.size());
    std::uint16_t col = 0;
    while (col < cols) {
      const ModelCell& cell = cells[col];
      if (cell.wide_spacer()) {
        ++col;
        continue;
      }
      if (cell.char_count == 0) {
        if (cell.style.is_default()) {
          ++col;
          continue;
        }
        std::uint16_t end = col;
        while (end < cols && cells[end].char_count == 0 && cells[end].width != 0 &&
               cells[end].style == cell.style) {
          ++end;
        }
        move_to(row, col);
        use_style(cell.style);
        out_ += fmt::format("\x1b[{}X", end - col);
        col = end;
        continue;
      }
      move_to(row, col);
      use_style(cell.style);
      for (std::size_t i = 0; i < cell.char_count; ++i) text::append_utf8(out_, cell.chars[i]);
      col = static_cast<std::uint16_t>(col + (cell.width == 2 ? 2 : 1));
      at_col_ = col;
      // Writing the last column leaves a pending wrap; position explicitly afterwards.
      if (col >= cols) at_known_ = false;
    }
  }

  std::string& out_;
  const ScreenModel& model_;
  ModelStyle pen_;
  bool at_known_ = false;
  std::uint16_t at_row_ = 0;
  std::uint16_t at_col_ = 0;
};

int cursor_style_code(const ModelCursor& cursor) {
  const int base = cursor.shape == CursorShape::underline ? 3
                   : cursor.shape == CursorShape::bar     ? 5
                                                          : 1;
  return cursor.blink ? base : base + 1;
}

}  // namespace

std::string write_screen_state(const ScreenModel& model) {
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  const ScreenModes& modes = model.modes();
  {
    RowWriter rows(out, model);
    if (model.alternate_screen_active()) {
      rows.write_screen(ModelScreen::primary);
      const ModelCursor primary = model.cursor(ModelScreen::primary);
      rows.use_style({});
      // 1049 saves the primary cursor, switches and clears the alternate screen.
      out += fmt::format("\x1b[{};{}H\x1b[?1049h", primary.row + 1, primary.col + 1);
      RowWriter alternate(out, model);
      alternate.write_screen(ModelScreen::active);
    } else {
      rows.write_screen(ModelScreen::active);
    }
  }

  if (modes.g0 != 'B') out += fmt::format("\x1b({}", static_cast<char>(modes.g0));
  if (modes.g1 != 'B') out += fmt::format("\x1b){}", static_cast<char>(modes.g1));
  if (modes.shift_out) out += '\x0e';

  const bool whole_screen = modes.scroll_top == 0 && modes.scroll_bottom + 1 >= model.rows();
  if (!whole_screen)
    out += fmt::format("\x1b[{};{}r", modes.scroll_top + 1, modes.scroll_bottom + 1);
  if (modes.origin) set_private_mode(out, 6, true);
  if (modes.cursor_keys_application) set_private_mode(out, 1, true);
  if (modes.reverse_video) set_private_mode(out, 5, true);
  if (!modes.autowrap) set_private_mode(out, 7, false);
  if (modes.insert) out += "\x1b[4h";
  if (modes.newline) out += "\x1b[20h";
  if (modes.keypad_application) out += "\x1b=";
  switch (modes.mouse) {
    case MouseTracking::off:
      break;
    case MouseTracking::click:
      set_private_mode(out, 1000, true);
      break;
    case MouseTracking::drag:
      set_private_mode(out, 1002, true);
      break;
    case MouseTracking::motion:
      set_private_mode(out, 1003, true);
      break;
  }
  switch (modes.mouse_encoding) {
    case MouseEncoding::normal:
      break;
    case MouseEncoding::utf8:
      set_private_mode(out, 1005, true);
      break;
    case MouseEncoding::sgr:
      set_private_mode(out, 1006, true);
      break;
    case MouseEncoding::urxvt:
      set_private_mode(out, 1015, true);
      break;
  }
  if (modes.focus_reporting) set_private_mode(out, 1004, true);
  if (modes.bracketed_paste) set_private_mode(out, 2004, true);

  const ModelCursor cursor = model.cursor();
  out += fmt::format("\x1b[{} q", cursor_style_code(cursor));
  if (!cursor.visible) set_private_mode(out, 25, false);
  const int row = modes.origin ? cursor.row - modes.scroll_top : cursor.row;
  out += fmt::format("\x1b[{};{}H", std::max(row, 0) + 1, cursor.col + 1);
  if (cursor.pending_wrap) {
    out += pending_wrap_again(model.cell(cursor.row, cursor.col), modes, model.pen());
  } else {
    out += style_sgr(model.pen());
  }
  return out;
}

std::string ScreenModel::formatted_state() const { return write_screen_state(*this); }

}  // namespace plax::vt
