#include "vt/cell_sequences.hpp"

#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "vt/screen_model_input.hpp"

namespace plax::vt {

namespace {

void append_color(std::string& out, const ModelColor& color, int selector) {
  switch (color.kind) {
    case ModelColor::Kind::default_color:
      break;
    case ModelColor::Kind::indexed:
      out += fmt::format(";{};5;{}", selector, color.index);
      break;
    case ModelColor::Kind::rgb:
      out += fmt::format(";{};2;{};{};{}", selector, color.red, color.green, color.blue);
      break;
  }
}

}  // namespace

void set_private_mode(std::string& out, int mode, bool on) {
  out += fmt::format("\x1b[?{}{}", mode, on ? 'h' : 'l');
}

std::string style_sgr(const ModelStyle& style) {
  std::string out = "\x1b[0";
  if (style.bold) out += ";1";
  if (style.italic) out += ";3";
  if (style.underline == 1) out += ";4";
  if (style.underline == 2) out += ";21";
  if (style.underline == 3) out += ";4:3";
  if (style.blink) out += ";5";
  if (style.reverse) out += ";7";
  if (style.strike) out += ";9";
  append_color(out, style.fg, 38);
  append_color(out, style.bg, 48);
  out += 'm';
  return out;
}

namespace {

// The character under the cursor is printed again where it stands, in the plain character set
// and without insert mode, and the modes are put back after it (none of these cancels a wrap
// pending). With `wrap`, autowrap is on while it is printed: a wrap pending at the right margin
// only comes from printing.
void write_cell_again(std::string& out, const ModelCell& cell, const ScreenModes& modes,
                      bool wrap) {
  if (cell.wide_spacer()) return;
  const bool switch_autowrap = wrap && !modes.autowrap;
  if (switch_autowrap) set_private_mode(out, 7, true);
  if (modes.insert) out += "\x1b[4l";
  if (modes.shift_out) out += '\x0f';
  if (modes.g0 != 'B') out += "\x1b(B";
  out += style_sgr(cell.style);
  if (cell.char_count == 0) {
    out += " \x1b[K";  // printed, then erased with its style again: a blank cell
  } else {
    // Written together with its character, a mark the library counts wide would widen the
    // cell; at the margin it could not join in a write of its own either.
    for (std::size_t i = 0; i < cell.char_count; ++i) {
      if (i == 0 || !screen_library_widens_mark(cell.chars[i]))
        text::append_utf8(out, cell.chars[i]);
    }
  }
  if (modes.g0 != 'B') out += fmt::format("\x1b({}", static_cast<char>(modes.g0));
  if (modes.shift_out) out += '\x0e';
  if (modes.insert) out += "\x1b[4h";
  if (switch_autowrap) set_private_mode(out, 7, false);
}

}  // namespace

std::string pending_wrap_again(const ModelCell& cell, const ScreenModes& modes,
                               const ModelStyle& pen) {
  std::string out;
  write_cell_again(out, cell, modes, true);
  out += style_sgr(pen);
  return out;
}

std::string cell_again(const ModelCell& cell, const ScreenModes& modes, const ModelStyle& pen) {
  std::string out;
  write_cell_again(out, cell, modes, false);
  out += style_sgr(pen);
  return out;
}

}  // namespace plax::vt
