#include "process/terminal_patch_stream/exit_mode_reset.hpp"

#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/grid/dirty_rows.hpp"

namespace plax::terminal {

namespace {

template <class T>
void turn_off(T& field, T value, bool& changed) {
  if (field == value) return;
  field = value;
  changed = true;
}

}  // namespace

bool reset_terminal_modes_for_exit(TerminalGrid& grid) {
  bool changed = false;
  if (grid.alternate) {
    // Leaving the way the program would have: 1049 restores the cursor it saved on entry.
    set_private_mode(grid, grid.alternate_from_1049 ? 1049 : 1047, false);
    changed = true;
  }
  ScreenGrid& s = grid.primary;
  turn_off(s.kitty_flags, std::uint16_t{0}, changed);
  if (s.kitty_stack_depth != 0) {
    s.kitty_flags_stack.fill(0);
    s.kitty_stack_depth = 0;
    changed = true;
  }
  turn_off(s.modify_other_keys, std::uint8_t{0}, changed);
  turn_off(s.mouse_mode, MouseMode::none, changed);
  turn_off(s.mouse_encoding, MouseEncoding::default_encoding, changed);
  turn_off(s.app_keypad, false, changed);
  turn_off(s.app_cursor, false, changed);
  turn_off(s.alternate_scroll, false, changed);
  turn_off(s.focus_reporting, false, changed);
  turn_off(s.synchronized_output, false, changed);
  turn_off(s.mouse_shift_capture, false, changed);
  turn_off(s.bracketed_paste, false, changed);
  turn_off(s.cursor_visible, true, changed);
  if (changed) {
    ++grid.update_count;
    discard_row_caches(s);
  }
  return changed;
}

}  // namespace plax::terminal
