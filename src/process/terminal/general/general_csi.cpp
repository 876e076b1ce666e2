#include "process/terminal/general/general_csi.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/edit/cursor_run_print.hpp"
#include "process/terminal/edit/line_feed.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/general/general_csi_sgr.hpp"
#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/row_cell_writes.hpp"
#include "process/terminal/grid/row_span_writes.hpp"

namespace plax::terminal {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The first value of the first parameter; absent or 0 gives the default.
std::uint16_t first_or(const vt::CsiParams& p, std::uint16_t fallback) {
  const std::uint16_t v = p.value_or(0, 0);
  return v == 0 ? fallback : v;
}

// "CSI x" or "CSI 0 x": the form of several queries that take no argument.
bool no_argument(const vt::CsiParams& p) {
  return p.empty() || (p.values().size() == 1 && p.values()[0] == 0);
}

// Exactly one parameter value, equal to v.
bool only_value(const vt::CsiParams& p, std::uint16_t v) {
  return p.values().size() == 1 && p.values()[0] == v;
}

bool same_bytes(Bytes a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto x, char y) {
           return x == static_cast<std::uint8_t>(y);
         });
}

template <typename Fn>
void mirrored(TerminalGrid& grid, Fn&& fn) {
  grid.for_both_screens(fn);
}

// Lines are inserted and deleted only while the cursor is inside the scroll region; outside it
// there is no block of rows to shift.
bool lines_workable(const ScreenGrid& s) {
  return s.cursor_row >= s.scroll_top && s.cursor_row <= s.scroll_bottom &&
         s.scroll_bottom < s.screen_rows && s.row_map.size() > s.scroll_bottom;
}

enum class LineEdit : std::uint8_t { insert, remove };

void edit_lines(TerminalGrid& grid, std::uint16_t n, LineEdit edit) {
  ScreenGrid& s = grid.active();
  if (!lines_workable(s)) return;
  const std::uint16_t w = grid.width();
  s.lf_continuation.clear();
  const CellStyle blank_template = s.pen;
  discard_row_caches(s);
  const std::size_t row = s.cursor_row;
  const std::size_t bottom = s.scroll_bottom;
  const std::size_t span = bottom - row + 1;
  // Beyond the rows between the cursor and the region's bottom there is nothing left to move:
  // every further step would only blank an already blank row again.
  const std::size_t k = std::min<std::size_t>(n == 0 ? 1 : n, span);
  auto first = s.row_map.begin() + static_cast<std::ptrdiff_t>(row);
  auto last = s.row_map.begin() + static_cast<std::ptrdiff_t>(bottom + 1);
  std::size_t reset_from = row;
  if (edit == LineEdit::insert) {
    // The k records at the bottom of the region come up to the cursor row, blanked.
    std::rotate(first, last - static_cast<std::ptrdiff_t>(k), last);
  } else {
    // The k records at the cursor row go down to the bottom of the region, blanked.
    std::rotate(first, first + static_cast<std::ptrdiff_t>(k), last);
    reset_from = bottom + 1 - k;
  }
  for (std::size_t r = reset_from; r < reset_from + k; ++r) {
    if (GridRow* record = s.row_at(r)) add_row_work(s, reset_row(*record, w, blank_template));
  }
}

void clear_tab_stops(TerminalGrid& grid, std::uint16_t mode) {
  if (mode == 0) {
    const std::size_t c = std::min<std::uint16_t>(grid.active().cursor_col, grid.width() - 1);
    if (c < grid.tab_stops.size()) grid.tab_stops[c] = 0;
  } else if (mode == 3) {
    std::fill(grid.tab_stops.begin(), grid.tab_stops.end(), std::uint8_t{0});
  }
}

void insert_characters(TerminalGrid& grid, std::uint16_t n) {
  ScreenGrid& s = grid.active();
  const std::uint16_t w = grid.width();
  mark_row_dirty(s, s.cursor_absolute_row());
  GridRow* row = s.cursor_row_ptr();
  if (row == nullptr) return;
  const std::uint16_t c = std::min<std::uint16_t>(s.cursor_col, w - 1);
  // More than the rest of the row would only be cut off again.
  const auto count = std::min<std::uint16_t>(n, static_cast<std::uint16_t>(w - c));
  insert_blank_cells(*row, c, count, w, s.pen.bg_color);
}

void repeat_last_printed(GridPerformer& performer, std::uint16_t n) {
  TerminalGrid& grid = performer.grid;
  if (grid.last_printed == kNoLastPrinted) return;
  const auto cp = static_cast<char32_t>(grid.last_printed);
  for (std::uint32_t i = 0; i < std::max<std::uint16_t>(n, 1); ++i) {
    if (!put_char(grid.active(), cp, grid.cols, grid.feed_history())) {
      performer.print_failed = true;
      return;
    }
  }
}

void set_modify_other_keys(TerminalGrid& grid, const vt::CsiParams& p) {
  if (p.value_or(0, 0) != 4) return;
  std::uint8_t value = 0;
  if (p.size() >= 2) {
    const std::uint16_t pv = p.value_or(1, 0);
    value = pv <= 2 ? static_cast<std::uint8_t>(pv) : pv <= 255 ? 2 : 0;
  }
  mirrored(grid, [&](ScreenGrid& s) { s.modify_other_keys = value; });
}

void set_mouse_shift_capture(TerminalGrid& grid, const vt::CsiParams& p) {
  const std::uint16_t v = p.value_or(0, 0);
  if (v > 1) return;
  mirrored(grid, [&](ScreenGrid& s) { s.mouse_shift_capture = v == 1; });
}

std::optional<TerminalEvent> plain_csi(GridPerformer& performer, const vt::CsiParams& p,
                                       std::uint8_t final_byte) {
  TerminalGrid& grid = performer.grid;
  ScreenGrid& s = grid.active();
  const std::uint16_t w = grid.width();
  const std::uint16_t n = first_or(p, 1);
  switch (final_byte) {
    case '@':
      insert_characters(grid, n);
      break;
    case 'A':
      cursor_up(grid, n);
      break;
    case 'B':
      cursor_down(s, n);
      break;
    case 'C':
      cursor_forward(grid, n);
      break;
    case 'D':
      cursor_back(grid, n);
      break;
    case 'E':
      s.lf_continuation.clear();
      s.cursor_col = 0;
      cursor_down(s, n);
      break;
    case 'F':
      s.lf_continuation.clear();
      s.cursor_col = 0;
      cursor_up(grid, n);
      break;
    case 'G':
    case '`':
      cursor_column(grid, n);
      break;
    case 'H':
    case 'f':
      cursor_position(grid, p.value_or(0, 0), p.value_or(1, 0));
      break;
    case 'I':
      tab_forward(grid, n);
      break;
    case 'J':
      erase_in_display(grid, p.value_or(0, 0));
      break;
    case 'K':
      erase_in_line(grid, p.value_or(0, 0));
      break;
    case 'L':
      insert_lines(grid, n);
      break;
    case 'M':
      delete_lines(grid, n);
      break;
    case 'P':
      delete_chars(s, n, w);
      break;
    case 'S':
      scroll_up(s, n, w, grid.feed_history());
      break;
    case 'T':
      scroll_down(s, n, w);
      break;
    case 'X':
      erase_chars(grid, n);
      break;
    case 'Z':
      tab_backward(grid, n);
      break;
    case 'b':
      repeat_last_printed(performer, n);
      break;
    case 'c':
      if (no_argument(p)) return TerminalEvent{TerminalEvent::PrimaryAttributesRequest{}};
      break;
    case 'd':
      cursor_row_absolute(grid, n);
      break;
    case 'g':
      clear_tab_stops(grid, p.value_or(0, 0));
      break;
    case 'h':
    case 'l':
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (p.is_single(i)) set_ansi_mode(grid, p[i][0], final_byte == 'h');
      }
      break;
    case 'm':
      if (apply_sgr_params(s.pen, p)) performer.statistics.add(FeedCounter::redundant_sgr);
      break;
    case 'n':
      if (only_value(p, 6)) {
        const auto rows = std::max<std::uint16_t>(s.screen_rows, 1);
        return TerminalEvent{
            TerminalEvent::CursorPositionReport{std::min<std::uint16_t>(s.cursor_row, rows - 1),
                                                std::min<std::uint16_t>(s.cursor_col, w - 1)}};
      }
      break;
    case 'r':
      set_scroll_region(grid, p.value_or(0, 0), p.value_or(1, 0));
      break;
    case 's':
      save_cursor(s);
      break;
    case 't':
      if (only_value(p, 14)) {
        return TerminalEvent{TerminalEvent::TextAreaSizeReport{grid.rows, grid.cols}};
      }
      break;
    case 'u':
      restore_cursor(s, w);
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::optional<TerminalEvent> marked_csi(TerminalGrid& grid, const vt::CsiParams& p,
                                        Bytes intermediates, std::uint8_t final_byte) {
  ScreenGrid& s = grid.active();
  if (same_bytes(intermediates, "?")) {
    switch (final_byte) {
      case 'h':
      case 'l':
        for (std::size_t i = 0; i < p.size(); ++i) {
          if (p.is_single(i)) set_private_mode(grid, p[i][0], final_byte == 'h');
        }
        break;
      case 'J':
        erase_in_display(grid, p.value_or(0, 0));
        break;
      case 'K':
        erase_in_line(grid, p.value_or(0, 0));
        break;
      case 'u':
        if (no_argument(p)) return TerminalEvent{TerminalEvent::KeyboardFlagsReport{s.kitty_flags}};
        break;
      case 'n':
        if (only_value(p, 996)) return TerminalEvent{TerminalEvent::ColorSchemeReport{}};
        break;
      default:
        break;
    }
    return std::nullopt;
  }
  if (same_bytes(intermediates, "?$")) {
    if (final_byte == 'p' && p.size() == 1 && p.is_single(0)) {
      const std::uint16_t mode = p[0][0];
      return TerminalEvent{TerminalEvent::ModeReport{
          mode, mode == 2031, static_cast<std::uint8_t>(grid.color_scheme_updates != 0 ? 1 : 2)}};
    }
    return std::nullopt;
  }
  if (same_bytes(intermediates, ">")) {
    switch (final_byte) {
      case 'c':
        if (no_argument(p)) return TerminalEvent{TerminalEvent::SecondaryAttributesRequest{}};
        break;
      case 'u':
        push_keyboard_flags(grid, p.value_or(0, 0));
        break;
      case 'm':
        set_modify_other_keys(grid, p);
        break;
      case 's':
        set_mouse_shift_capture(grid, p);
        break;
      default:
        break;
    }
    return std::nullopt;
  }
  if (same_bytes(intermediates, "<") && final_byte == 'u') {
    pop_keyboard_flags(grid, p.value_or(0, 1));
  } else if (same_bytes(intermediates, "=") && final_byte == 'u') {
    set_keyboard_flags(grid, p.value_or(0, 0));
  } else if (same_bytes(intermediates, " ") && final_byte == 'q') {
    set_cursor_shape(grid, cursor_shape_from_param(p.value_or(0, 0)));
  }
  return std::nullopt;
}

}  // namespace

void count_csi_statistics(ParseStatistics& stats, const vt::CsiParams& p, Bytes intermediates,
                          std::uint8_t final_byte) {
  stats.add(FeedCounter::csi_sequences);
  stats.add(FeedCounter::csi_parameters, p.values().size());
  if (intermediates.empty()) {
    switch (final_byte) {
      case 'm': {
        stats.add(FeedCounter::sgr_sequences);
        if (p.values().size() == 1) stats.add(FeedCounter::single_param_sgr);
        if (no_argument(p)) stats.add(FeedCounter::sgr_resets);
        count_sgr_classes(stats, p);
        return;
      }
      case 'J':
      case 'K':
      case 'X':
        stats.add(FeedCounter::erase_sequences);
        return;
      case 'h':
      case 'l':
        stats.add(FeedCounter::mode_sequences);
        return;
      default:
        return;
    }
  }
  if (intermediates.size() != 1) return;
  const std::uint8_t marker = intermediates[0];
  if (marker == '?') {
    if (final_byte == 'J' || final_byte == 'K') stats.add(FeedCounter::erase_sequences);
    if (final_byte == 'h' || final_byte == 'l') stats.add(FeedCounter::mode_sequences);
  } else if (marker == '>') {
    if (final_byte == 'm' || final_byte == 's' || final_byte == 'u') {
      stats.add(FeedCounter::mode_sequences);
    }
  } else if ((marker == '<' || marker == '=') && final_byte == 'u') {
    stats.add(FeedCounter::mode_sequences);
  }
}

void insert_lines(TerminalGrid& grid, std::uint16_t n) { edit_lines(grid, n, LineEdit::insert); }

void delete_lines(TerminalGrid& grid, std::uint16_t n) { edit_lines(grid, n, LineEdit::remove); }

void push_keyboard_flags(TerminalGrid& grid, std::uint16_t flags) {
  mirrored(grid, [&](ScreenGrid& s) {
    constexpr std::size_t kDepth = std::tuple_size_v<decltype(s.kitty_flags_stack)>;
    if (s.kitty_stack_depth >= kDepth) {
      // A full stack forgets its oldest entry.
      std::rotate(s.kitty_flags_stack.begin(), s.kitty_flags_stack.begin() + 1,
                  s.kitty_flags_stack.end());
      s.kitty_stack_depth = static_cast<std::uint8_t>(kDepth - 1);
    }
    s.kitty_flags_stack[s.kitty_stack_depth] = flags;
    ++s.kitty_stack_depth;
    s.kitty_flags = flags;
  });
}

void pop_keyboard_flags(TerminalGrid& grid, std::uint16_t count) {
  const std::uint16_t n = count == 0 ? 1 : count;
  mirrored(grid, [&](ScreenGrid& s) {
    s.kitty_stack_depth =
        static_cast<std::uint8_t>(s.kitty_stack_depth > n ? s.kitty_stack_depth - n : 0);
    s.kitty_flags = s.kitty_stack_depth == 0 ? 0 : s.kitty_flags_stack[s.kitty_stack_depth - 1];
  });
}

void set_keyboard_flags(TerminalGrid& grid, std::uint16_t flags) {
  mirrored(grid, [&](ScreenGrid& s) {
    s.kitty_flags_stack[0] = flags;
    s.kitty_stack_depth = 1;
    s.kitty_flags = flags;
  });
}

void tab_forward(TerminalGrid& grid, std::uint16_t n) {
  ScreenGrid& s = grid.active();
  const std::uint16_t w = grid.width();
  const std::size_t stops = std::min<std::size_t>(grid.tab_stops.size(), w);
  std::size_t col = s.cursor_col;
  for (std::uint32_t i = 0; i < std::max<std::uint16_t>(n, 1); ++i) {
    std::size_t next = w - 1;
    for (std::size_t c = col + 1; c < stops; ++c) {
      if (grid.tab_stops[c] != 0) {
        next = c;
        break;
      }
    }
    if (next == col) break;  // no further stop: every later step lands here too
    col = next;
  }
  s.lf_continuation.clear();
  s.cursor_col = static_cast<std::uint16_t>(std::min<std::size_t>(col, w - 1));
}

void tab_backward(TerminalGrid& grid, std::uint16_t n) {
  ScreenGrid& s = grid.active();
  const std::uint16_t w = grid.width();
  std::size_t col = s.cursor_col;
  for (std::uint32_t i = 0; i < std::max<std::uint16_t>(n, 1) && col > 0; ++i) {
    std::size_t next = 0;
    for (std::size_t c = std::min(col, grid.tab_stops.size()); c-- > 0;) {
      if (grid.tab_stops[c] != 0) {
        next = c;
        break;
      }
    }
    col = next;
  }
  s.lf_continuation.clear();
  s.cursor_col = static_cast<std::uint16_t>(std::min<std::size_t>(col, w - 1));
}

void csi_dispatch(GridPerformer& performer, const vt::CsiParams& params, Bytes intermediates,
                  std::uint8_t final_byte) {
  flush_pending_text(performer);
  count_csi_statistics(performer.statistics, params, intermediates, final_byte);
  if (same_bytes(intermediates, "?") && (final_byte == 'h' || final_byte == 'l')) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params.is_single(i) && params[i][0] == 1001) performer.mode_1001_seen = true;
    }
  }
  std::optional<TerminalEvent> event =
      intermediates.empty() ? plain_csi(performer, params, final_byte)
                            : marked_csi(performer.grid, params, intermediates, final_byte);
  if (event) performer.deliver(std::move(*event));
}

}  // namespace plax::terminal
