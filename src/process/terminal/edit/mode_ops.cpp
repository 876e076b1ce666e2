// Modes, the alternate screen, full reset, ESC functions and hyperlinks.

#include <algorithm>

#include "common/unicode_text.hpp"
#include "process/terminal/edit/line_feed.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/grid/dirty_rows.hpp"

namespace plax::terminal {

namespace {

// Turns a mouse mode off on every screen where it is the one in force.
void mouse_mode_off(TerminalGrid& grid, MouseMode mode) {
  grid.for_both_screens([&](ScreenGrid& s) {
    if (s.mouse_mode == mode) s.mouse_mode = MouseMode::none;
  });
}

void mouse_encoding_off(TerminalGrid& grid, MouseEncoding enc) {
  grid.for_both_screens([&](ScreenGrid& s) {
    if (s.mouse_encoding == enc) s.mouse_encoding = MouseEncoding::default_encoding;
  });
}

template <typename Fn>
void both(TerminalGrid& grid, Fn&& fn) {
  grid.for_both_screens(fn);
}

void reverse_index(TerminalGrid& grid) {
  ScreenGrid& s = grid.active();
  s.lf_continuation.clear();
  if (s.cursor_row > s.scroll_top) {
    --s.cursor_row;
  } else if (s.cursor_row == s.scroll_top || s.cursor_row == 0) {
    scroll_down(s, 1, grid.cols);
  } else {
    --s.cursor_row;
  }
}

}  // namespace

SharedLink intern_link(ScreenGrid& screen, std::string_view bytes) {
  if (screen.link_intern && screen.link_intern.uri() == bytes) return screen.link_intern;
  screen.link_intern = SharedLink::make(text::utf8_lossy(bytes));
  return screen.link_intern;
}

void set_pen_link(TerminalGrid& grid, std::string_view uri_bytes) {
  ScreenGrid& s = grid.active();
  if (uri_bytes.empty()) {
    s.pen_link.reset();
  } else {
    s.pen_link = intern_link(s, uri_bytes);
  }
}

CursorShape cursor_shape_from_param(std::uint16_t ps) noexcept {
  if (ps == 3 || ps == 4) return CursorShape::underline;
  if (ps == 5 || ps == 6) return CursorShape::bar;
  return CursorShape::block;
}

void set_cursor_shape(TerminalGrid& grid, CursorShape shape) {
  both(grid, [&](ScreenGrid& s) { s.cursor_shape = shape; });
}

void set_ansi_mode(TerminalGrid& grid, std::uint16_t mode, bool on) {
  if (mode == 4) both(grid, [&](ScreenGrid& s) { s.insert_mode = on; });
  if (mode == 20) both(grid, [&](ScreenGrid& s) { s.newline_mode = on; });
}

void designate_charset(TerminalGrid& grid, std::uint8_t slot, Charset charset) {
  ScreenGrid& s = grid.active();
  (slot == 0 ? s.charset_g0 : s.charset_g1) = charset;
}

ScreenGrid make_alternate_screen(const TerminalGrid& grid, std::uint16_t rows, std::uint16_t cols,
                                 bool /*entered_by_1049*/) {
  const ScreenGrid& p = grid.primary;
  ScreenGrid a = new_screen_grid(rows, cols);
  a.cursor_visible = p.cursor_visible;
  a.cursor_shape = p.cursor_shape;
  a.kitty_flags_stack = p.kitty_flags_stack;
  a.kitty_flags = p.kitty_flags;
  a.kitty_stack_depth = p.kitty_stack_depth;
  a.modify_other_keys = p.modify_other_keys;
  a.mouse_mode = p.mouse_mode;
  a.mouse_encoding = p.mouse_encoding;
  a.app_keypad = p.app_keypad;
  a.app_cursor = p.app_cursor;
  a.alternate_scroll = p.alternate_scroll;
  a.autowrap = p.autowrap;
  a.insert_mode = p.insert_mode;
  a.newline_mode = p.newline_mode;
  a.reverse_wrap = p.reverse_wrap;
  a.focus_reporting = p.focus_reporting;
  a.synchronized_output = p.synchronized_output;
  a.mouse_shift_capture = p.mouse_shift_capture;
  a.bracketed_paste = p.bracketed_paste;
  a.pen = p.pen;
  a.pen_link = p.pen_link;
  a.link_intern = p.link_intern;
  a.saved_pen = p.saved_pen;
  a.saved_link = p.saved_link;
  a.charset_g0 = p.charset_g0;
  a.charset_g1 = p.charset_g1;
  a.active_charset = p.active_charset;
  return a;
}

void full_reset(TerminalGrid& grid) {
  grid.primary = new_screen_grid(grid.primary.screen_rows, grid.cols);
  grid.primary.invalidated = true;
  grid.alternate.reset();
  grid.alternate_from_1049 = false;
  grid.alternate_1049_active = false;
  grid.tab_stops = default_tab_stops(grid.width());
  grid.last_printed = kNoLastPrinted;
  grid.color_scheme_updates = 0;
  invalidate_grid(grid.primary, GridInvalidationCause::full_reset);
}

void set_private_mode(TerminalGrid& grid, std::uint16_t mode, bool on) {
  const std::uint16_t w = grid.width();
  switch (mode) {
    case 1:
      both(grid, [&](ScreenGrid& s) { s.app_cursor = on; });
      return;
    case 6: {
      ScreenGrid& s = grid.active();
      s.origin_mode = on;
      s.cursor_row = on ? std::min(s.scroll_top, s.scroll_bottom) : 0;
      s.cursor_col = 0;
      s.lf_continuation.clear();
      return;
    }
    case 7:
      both(grid, [&](ScreenGrid& s) { s.autowrap = on; });
      return;
    case 9:
      if (on) {
        both(grid, [](ScreenGrid& s) { s.mouse_mode = MouseMode::press; });
      } else {
        mouse_mode_off(grid, MouseMode::press);
      }
      return;
    case 25:
      both(grid, [&](ScreenGrid& s) { s.cursor_visible = on; });
      return;
    case 45:
      both(grid, [&](ScreenGrid& s) { s.reverse_wrap = on; });
      return;
    case 47:
    case 1047:
      if (on) {
        grid.alternate = make_alternate_screen(grid, grid.rows, grid.cols, false);
        grid.alternate_from_1049 = false;
      } else if (grid.alternate) {
        grid.primary.charset_g0 = grid.alternate->charset_g0;
        grid.primary.charset_g1 = grid.alternate->charset_g1;
        grid.primary.active_charset = grid.alternate->active_charset;
        grid.alternate.reset();
      }
      return;
    case 1000:
    case 1002:
    case 1003: {
      const MouseMode m = mode == 1000   ? MouseMode::press_release
                          : mode == 1002 ? MouseMode::button_motion
                                         : MouseMode::any_motion;
      if (on) {
        both(grid, [&](ScreenGrid& s) { s.mouse_mode = m; });
      } else {
        mouse_mode_off(grid, m);
      }
      return;
    }
    case 1004:
      both(grid, [&](ScreenGrid& s) { s.focus_reporting = on; });
      return;
    case 1005:
    case 1006: {
      const MouseEncoding e = mode == 1005 ? MouseEncoding::utf8 : MouseEncoding::sgr;
      if (on) {
        both(grid, [&](ScreenGrid& s) { s.mouse_encoding = e; });
      } else {
        mouse_encoding_off(grid, e);
      }
      return;
    }
    case 1007:
      both(grid, [&](ScreenGrid& s) { s.alternate_scroll = on; });
      return;
    case 1048:
      if (on) {
        if (!grid.alternate) grid.alternate_1049_active = false;
        save_cursor(grid.active());
      } else {
        restore_cursor(grid.active(), w);
      }
      return;
    case 1049:
      if (on) {
        save_cursor(grid.primary);
        grid.alternate_1049_active = true;
        grid.alternate = make_alternate_screen(grid, grid.rows, grid.cols, true);
        grid.alternate_from_1049 = true;
      } else {
        grid.alternate_1049_active = false;
        grid.alternate.reset();
        restore_cursor(grid.primary, w);
      }
      return;
    case 2004:
      both(grid, [&](ScreenGrid& s) { s.bracketed_paste = on; });
      return;
    case 2026:
      both(grid, [&](ScreenGrid& s) { s.synchronized_output = on; });
      return;
    case 2031:
      grid.color_scheme_updates = on ? 1 : 0;
      return;
    default:
      return;
  }
}

void esc_dispatch_grid(TerminalGrid& grid, std::uint8_t intermediate, std::uint8_t final_byte) {
  if (intermediate == '(' || intermediate == ')') {
    const std::uint8_t slot = intermediate == '(' ? 0 : 1;
    if (final_byte == 'B') designate_charset(grid, slot, Charset::ascii);
    if (final_byte == '0') designate_charset(grid, slot, Charset::dec_graphics);
    return;
  }
  if (intermediate != 0) return;
  ScreenGrid& s = grid.active();
  switch (final_byte) {
    case '7':
      if (!grid.alternate) grid.alternate_1049_active = false;
      save_cursor(s);
      return;
    case '8':
      restore_cursor(s, grid.width());
      return;
    case '=':
      both(grid, [](ScreenGrid& x) { x.app_keypad = true; });
      return;
    case '>':
      both(grid, [](ScreenGrid& x) { x.app_keypad = false; });
      return;
    case 'D':
      index_line(s, grid.cols, grid.feed_history());
      return;
    case 'E':
      s.lf_continuation.clear();
      s.cursor_col = 0;
      index_line(s, grid.cols, grid.feed_history());
      return;
    case 'H': {
      const std::size_t col = std::min<std::uint16_t>(s.cursor_col, grid.width() - 1);
      if (col < grid.tab_stops.size()) grid.tab_stops[col] = 1;
      return;
    }
    case 'M':
      reverse_index(grid);
      return;
    case 'c':
      full_reset(grid);
      return;
    default:
      return;
  }
}

}  // namespace plax::terminal
