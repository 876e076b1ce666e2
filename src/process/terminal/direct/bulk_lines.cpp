#include "process/terminal/direct/bulk_lines.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "common/control_bytes.hpp"
#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/edit/cursor_run_print.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/general/general_path.hpp"
#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/row_span_writes.hpp"

namespace plax::terminal {

namespace {

// What a CR LF leaves in lf_continuation when the line it ends had text and the row
// it lands on is blank: the line feed starts from column 0 of a non-wrapped row.
LfContinuation after_crlf_onto_blank_row() { return LfContinuation::of_columns(0); }

void fill_plain_row(GridRow& row, const std::uint8_t* text, std::size_t n, std::uint16_t w) {
  // A lazily blank row is blank past its stale cells, so only those and the text's
  // cells need writing.
  std::size_t touched = w;
  if (row.lazily_blank && row.cells.size() == w) {
    touched = std::min<std::size_t>(std::max<std::size_t>(n, row.lazy_clear_width), w);
  }
  row.cells.resize(w);
  for (std::size_t i = 0; i < touched; ++i) {
    GridCell& c = row.cells[i];
    c.make_blank(CellStyle{});
    if (i < n) {
      c.inline_char = true;
      c.inline_code = text[i];
    }
  }
  row.clear_stats();
  row.used_width = clamp16(n);
  row.wrapped = false;
  row.wide_pad_col.reset();
  row.lazily_blank = false;
  row.lazy_clear_width = 0;
}

bool row_has_no_wide_cells(const GridRow* row) { return row != nullptr && row->wide_cells == 0; }

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t pos, std::string_view lit) {
  return bytes.size() - pos >= lit.size() &&
         std::equal(lit.begin(), lit.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

bool bulk_screen_conditions(const TerminalGrid& grid) noexcept {
  const ScreenGrid& s = grid.primary;
  return !grid.alternate && s.scroll_top == 0 && s.screen_rows >= 1 &&
         s.scroll_bottom == s.screen_rows - 1 && s.autowrap && !s.insert_mode && !s.newline_mode &&
         !s.pen_link && s.active_charset_kind() == Charset::ascii;
}

RowWork retired_row_work(const RetiredRow& retired) {
  return retired_line_work(retired.line ? &*retired.line : nullptr, retired.cells_moved,
                           retired.width);
}

void push_history_line(ScreenGrid& screen, SharedCompactLine line, std::uint64_t& omit) {
  if (omit > 0) {
    --omit;
    screen.omitted = sat_add(screen.omitted, 1);
    return;
  }
  screen.history.push_back(std::move(line));
  screen.pending_new = sat_add(screen.pending_new, 1);
}

bool print_lines(GridPerformer& performer, std::span<const std::uint8_t> bytes,
                 std::span<const LineRange> lines) {
  TerminalGrid& grid = performer.grid;
  ScreenGrid& s = grid.primary;
  const std::uint16_t w = grid.width();
  const std::size_t a = lines.size();
  // The screen and cursor are judged before the lines so that a batch that cannot
  // apply costs nothing per line.
  if (!performer.pending_text.empty() || a == 0) return false;
  if (!bulk_screen_conditions(grid) || s.screen_rows < 2) return false;
  const std::uint16_t R = static_cast<std::uint16_t>(s.screen_rows - 1);
  if (a < R || s.cursor_row != R || s.cursor_col != 0 || !s.pen.is_default()) return false;
  for (std::uint16_t r = 0; r <= R; ++r) {
    if (s.row_at(r) == nullptr) return false;
  }
  if (!s.row_at(R)->is_clean()) return false;
  std::uint64_t total = 0;
  std::uint64_t longest = 0;
  for (const LineRange& line : lines) {
    if (line.first > line.second || line.second > bytes.size()) return false;
    const std::size_t n = line.second - line.first;
    if (n == 0 || n > w) return false;
    total += n;
    longest = std::max<std::uint64_t>(longest, n);
  }

  discard_row_caches(s);
  const std::uint64_t cap = std::max<std::uint64_t>(performer.feed_history_cap, 1);
  std::uint64_t omit = a > cap ? a - cap : 0;

  for (std::uint16_t r = 0; r < R; ++r) {
    RetiredRow retired = retire_row(*s.row_at(r), w);
    s.row_work.add(retired_row_work(retired));
    if (retired.line) {
      push_history_line(s, std::make_shared<const CompactLine>(std::move(*retired.line)), omit);
    }
  }

  const std::size_t e = a - R;
  SharedCompactLine previous;
  std::size_t previous_index = 0;
  for (std::size_t i = 0; i < e; ++i) {
    const auto [start, end] = lines[i];
    const std::size_t n = end - start;
    RowWork work;
    work[RowWorkCounter::retired_in_place] = 1;
    work[RowWorkCounter::ascii_lines] = 1;
    work[RowWorkCounter::retired_width] = n;
    s.row_work.add(work);
    if (omit > 0) {
      push_history_line(s, nullptr, omit);
      continue;
    }
    const auto& [ps, pe] = lines[previous_index];
    const bool repeated = previous && pe - ps == n &&
                          std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(ps),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(pe),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(start));
    if (!repeated) {
      std::string text(reinterpret_cast<const char*>(bytes.data()) + start, n);
      previous = std::make_shared<const CompactLine>(
          CompactLine{CompactLine::Ascii{std::move(text)}, false});
      previous_index = i;
    }
    push_history_line(s, previous, omit);
  }

  for (std::uint16_t r = 0; r < R; ++r) {
    const auto [start, end] = lines[e + r];
    fill_plain_row(*s.row_at(r), bytes.data() + start, end - start, w);
  }
  add_row_work(s, reset_row(*s.row_at(R), w, CellStyle{}));
  s.cursor_row = R;
  s.cursor_col = 0;
  s.lf_continuation = after_crlf_onto_blank_row();
  grid.last_printed = bytes[lines.back().second - 1];

  ParseStatistics& st = performer.statistics;
  st.add(FeedCounter::print_runs, a);
  st.add(FeedCounter::printed_bytes, total);
  st.raise_max(FeedCounter::longest_run, longest);
  st.add(FeedCounter::controls, sat_add(a, a));
  st.add(FeedCounter::bulk_path, a);
  st.add(FeedCounter::bulk_row_writes, a);
  st.add(FeedCounter::bulk_bytes_attempted, total);
  st.add(FeedCounter::bulk_bytes_written, total);
  return true;
}

void print_line(GridPerformer& performer, std::span<const std::uint8_t> text) {
  flush_pending_text(performer);
  TerminalGrid& grid = performer.grid;
  ParseStatistics& st = performer.statistics;
  const std::size_t n = text.size();
  if (n > 0) {
    st.add(FeedCounter::print_runs);
    st.add(FeedCounter::printed_bytes, n);
    st.raise_max(FeedCounter::longest_run, n);
    if (n == 1) {
      if (!print_ascii_char(grid, text[0])) performer.print_failed = true;
    } else {
      print_ascii_run(grid, text, st);
    }
  }
  st.add(FeedCounter::controls, 2);
  ScreenGrid& s = grid.active();
  s.lf_continuation.clear();
  s.cursor_col = 0;
  index_line(s, grid.cols, grid.feed_history());
}

bool trace_line(TerminalGrid& grid, std::string_view text, bool crlf) {
  ScreenGrid& s = grid.primary;
  const std::uint16_t w = grid.width();
  const std::uint64_t n = text.size();
  if (!bulk_screen_conditions(grid) || n == 0 || static_cast<std::uint64_t>(s.cursor_col) + n > w ||
      !row_has_no_wide_cells(s.cursor_row_ptr())) {
    return false;
  }
  s.pen = CellStyle{};
  const std::uint64_t abs = s.cursor_absolute_row();
  if (!write_ascii_span_at(s, abs, s.cursor_col, reinterpret_cast<const std::uint8_t*>(text.data()),
                           n, CellStyle{}, nullptr)) {
    return false;
  }
  mark_row_dirty(s, abs);
  s.lf_continuation.clear();
  s.cursor_col = crlf ? std::uint16_t{0} : static_cast<std::uint16_t>(s.cursor_col + n);
  index_line(s, grid.cols, true);
  grid.last_printed = static_cast<std::uint8_t>(text.back());
  return true;
}

bool trace_block(TerminalGrid& grid, bool crlf) {
  ScreenGrid& s = grid.primary;
  const std::uint16_t w = grid.width();
  const std::uint64_t b = s.cursor_col;
  const std::uint64_t c = crlf ? 0 : b + 18;
  if (!bulk_screen_conditions(grid) || b > 65517 || c > 65525 || b + 18 > w || c >= w ||
      c + 10 > w || grid.cols < 27 || !row_has_no_wide_cells(s.cursor_row_ptr())) {
    return false;
  }
  s.pen = CellStyle{};
  constexpr std::string_view kStart = "CONTROLTRACE start";
  auto bytes_of = [](std::string_view t) {
    return reinterpret_cast<const std::uint8_t*>(t.data());
  };
  const std::uint64_t first_row = s.cursor_absolute_row();
  if (!write_ascii_span_at(s, first_row, static_cast<std::uint16_t>(b), bytes_of(kStart),
                           kStart.size(), CellStyle{}, nullptr)) {
    return false;
  }
  mark_row_dirty(s, first_row);
  s.lf_continuation.clear();
  s.cursor_col = static_cast<std::uint16_t>(c);
  index_line(s, grid.cols, true);

  GridRow* row = s.cursor_row_ptr();
  if (row == nullptr) return false;
  add_row_work(s, reset_row(*row, w, CellStyle{}));
  const std::uint64_t abs = s.cursor_absolute_row();
  mark_row_dirty(s, abs);

  const SharedLink link = intern_link(s, kControlTraceUrl);
  CellStyle red;
  red.fg_color = TerminalColor::indexed(1);
  struct Piece {
    std::uint16_t col;
    std::string_view text;
    const CellStyle* style;
    const SharedLink* link;
  };
  const CellStyle plain;
  const Piece pieces[] = {
      {static_cast<std::uint16_t>(c), "erase-line", &plain, nullptr},
      {0, "col1 ", &plain, nullptr},
      {5, "control-red", &red, nullptr},
      {16, " ", &plain, nullptr},
      {17, "link", &plain, &link},
      {21, " reset", &plain, nullptr},
  };
  for (const Piece& p : pieces) {
    if (!write_ascii_span(*row, p.col, bytes_of(p.text), p.text.size(), *p.style, p.link)) {
      return false;
    }
  }
  mark_row_dirty(s, abs);
  s.lf_continuation.clear();
  s.cursor_col = crlf ? 0 : 27;
  s.pen = CellStyle{};
  s.pen_link.reset();
  index_line(s, grid.cols, true);
  grid.last_printed = 0x74;
  return true;
}

ModeRunToken tokenize_mode_run_token(std::span<const std::uint8_t> bytes, std::size_t pos) {
  ModeRunToken t;
  if (pos >= bytes.size()) return t;
  auto token = [&](ModeRunToken::Kind kind, std::size_t len) {
    t.kind = static_cast<std::uint8_t>(kind);
    t.next = pos + len;
    return t;
  };
  auto sgr = [&](SgrToken::Kind kind, std::uint16_t code, std::size_t len) {
    t.sgr.kind = kind;
    t.sgr.code = code;
    t.sgr.next = pos + len;
    t.kind = static_cast<std::uint8_t>(kind);
    t.next = pos + len;
    return t;
  };
  auto mode = [&](std::uint16_t m, std::size_t len) {
    const std::uint8_t final_byte = bytes[pos + len - 1];
    if (final_byte != 'h' && final_byte != 'l') return false;
    t.mode = m;
    t.set = final_byte == 'h';
    return true;
  };

  if (bytes[pos] == 0x0D) return token(ModeRunToken::Kind::CarriageReturn, 1);
  if (bytes[pos] != kEsc) return t;
  if (starts_with(bytes, pos, "\x1b[0m")) return sgr(SgrToken::Kind::SgrOne, 0, 4);
  if (starts_with(bytes, pos, "\x1b[m")) return sgr(SgrToken::Kind::SgrReset, 0, 3);
  if (starts_with(bytes, pos, "\x1b[39m")) return sgr(SgrToken::Kind::SgrOne, 39, 5);
  if (starts_with(bytes, pos, "\x1b[49m")) return sgr(SgrToken::Kind::SgrOne, 49, 5);
  if (starts_with(bytes, pos, "\x1b[39;49m")) return sgr(SgrToken::Kind::SgrDefaultColours, 0, 8);
  if (bytes.size() - pos >= 8 && starts_with(bytes, pos, "\x1b[?2031") && mode(2031, 8)) {
    return token(ModeRunToken::Kind::PrivateMode, 8);
  }
  if (bytes.size() - pos >= 8 && starts_with(bytes, pos, "\x1b[?2026") && mode(2026, 8)) {
    return token(ModeRunToken::Kind::PrivateMode, 8);
  }
  if (bytes.size() - pos >= 6 && starts_with(bytes, pos, "\x1b[?25") && mode(25, 6)) {
    return token(ModeRunToken::Kind::PrivateMode, 6);
  }
  if (bytes.size() - pos >= 5 && starts_with(bytes, pos, "\x1b[?7") && mode(7, 5)) {
    return token(ModeRunToken::Kind::PrivateMode, 5);
  }
  if (starts_with(bytes, pos, "\x1b[ q")) return token(ModeRunToken::Kind::CursorStyle, 4);
  if (starts_with(bytes, pos, "\x1b[0 q")) {
    t.parameter_given = true;
    return token(ModeRunToken::Kind::CursorStyle, 5);
  }
  const SgrToken other = tokenize_sgr(bytes.data(), bytes.size(), pos);
  if (other.kind == SgrToken::Kind::Unsupported) return t;
  t.sgr = other;
  t.kind = static_cast<std::uint8_t>(other.kind);
  t.next = other.next;
  return t;
}

}  // namespace plax::terminal
