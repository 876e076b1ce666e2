#include "process/terminal/edit/cursor_run_print.hpp"

#include <algorithm>
#include <vector>

#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/row_cell_writes.hpp"
#include "process/terminal/grid/row_storage.hpp"

namespace plax::terminal {

namespace {

// The counters of `runs` runs of text written straight into one row, `width` cells in all.
SegmentCounters row_write_counters(std::uint64_t runs, std::uint64_t width,
                                   std::uint64_t longest) noexcept {
  SegmentCounters c;
  c.print_runs = runs;
  c.printed_bytes = width;
  c.longest_run = longest;
  c.bulk_path = runs;
  c.bulk_row_writes = runs;
  c.bulk_bytes_attempted = width;
  c.bulk_bytes_written = width;
  return c;
}

}  // namespace

std::uint8_t print_ascii_run(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                             ParseStatistics& statistics) {
  if (bytes.empty()) return 0;
  ScreenGrid& screen = grid.active();
  const bool feed = grid.feed_history();
  const std::uint16_t w = grid.width();
  const std::uint8_t last = bytes.back();

  if (screen.insert_mode || !screen.autowrap) {
    statistics.add(screen.insert_mode ? FeedCounter::insert_mode_path
                                      : FeedCounter::no_autowrap_path);
    for (std::uint8_t b : bytes) put_ascii_char(screen, b, grid.cols, feed);
    grid.last_printed = last;
    return last;
  }

  statistics.add(FeedCounter::bulk_path);
  // Taken once for the run: the bytes cannot change the pen or its link.
  const CellStyle pen = screen.pen;
  const SharedLink link = screen.pen_link;
  std::size_t at = 0;
  while (at < bytes.size()) {
    wrap_at_right_margin(screen, grid.cols, 1, feed);
    const std::uint16_t c = std::min<std::uint16_t>(screen.cursor_col, w - 1);
    const std::size_t k = std::min<std::size_t>(bytes.size() - at, static_cast<std::size_t>(w - c));
    statistics.add(FeedCounter::bulk_bytes_attempted, k);
    GridRow* row = screen.cursor_row_ptr();
    if (row == nullptr ||
        !write_ascii_span(*row, c, bytes.data() + at, k, pen, link ? &link : nullptr)) {
      statistics.add(FeedCounter::bulk_fallbacks);
      for (; at < bytes.size(); ++at) put_ascii_char(screen, bytes[at], grid.cols, feed);
      break;
    }
    mark_row_dirty(screen, screen.cursor_absolute_row());
    screen.lf_continuation.clear();
    screen.cursor_col = static_cast<std::uint16_t>(std::min<std::size_t>(c + k, w));
    at += k;
    statistics.add(FeedCounter::bulk_row_writes);
    statistics.add(FeedCounter::bulk_bytes_written, k);
    if (at < bytes.size()) statistics.add(FeedCounter::bulk_segments_continued);
  }
  grid.last_printed = last;
  return last;
}

void flush_pending_text(GridPerformer& performer) {
  std::vector<std::uint8_t>& pending = performer.pending_text;
  const std::size_t n = pending.size();
  if (n == 0) return;
  ParseStatistics& stats = performer.statistics;
  stats.add(FeedCounter::print_runs);
  stats.add(FeedCounter::printed_bytes, n);
  stats.raise_max(FeedCounter::longest_run, n);
  print_ascii_run(performer.grid, pending, stats);
  pending.clear();
}

bool position_and_print_wide(TerminalGrid& grid, std::uint16_t row, std::uint16_t column,
                             char32_t cp) {
  ScreenGrid& screen = grid.active();
  const std::uint16_t w = grid.width();
  const std::uint16_t r = row == 0 ? 0 : static_cast<std::uint16_t>(row - 1);
  const std::uint16_t last_row = static_cast<std::uint16_t>(screen.screen_rows - 1);
  screen.cursor_row = screen.origin_mode
                          ? std::min(sat_add16(screen.scroll_top, r), screen.scroll_bottom)
                          : std::min(r, last_row);
  const std::uint16_t c =
      column == 0 ? 0 : std::min<std::uint16_t>(static_cast<std::uint16_t>(column - 1), w - 1);
  screen.cursor_col = c;
  screen.lf_continuation.clear();
  if (w < 2 || c > w - 2) return false;

  const std::uint64_t abs = screen.cursor_absolute_row();
  mark_row_dirty(screen, abs);
  GridRow* target = screen.cursor_row_ptr();
  if (target == nullptr) return false;
  clear_wide_fragments(screen, abs, c, 2, w);
  write_char_cell(*target, c, cp, screen.pen, SharedLink(), true);
  make_wide_spacer(*target, static_cast<std::uint16_t>(c + 1));
  screen.lf_continuation.clear();
  screen.cursor_col = std::min<std::uint16_t>(static_cast<std::uint16_t>(c + 2), w);
  if ((cp >= 0x20 && cp <= 0x7E) || (cp > 0x9F && display_width(cp) != 0)) {
    grid.last_printed = cp;
  }
  return true;
}

std::optional<std::pair<std::uint64_t, std::uint16_t>> fits_on_cursor_row(const TerminalGrid& grid,
                                                                          std::uint64_t width) {
  const ScreenGrid& screen = grid.active();
  const std::uint16_t w = grid.width();
  if (width == 0 || !screen.autowrap || screen.insert_mode || screen.pen_link ||
      screen.active_charset_kind() != Charset::ascii || screen.cursor_col >= w ||
      static_cast<std::uint64_t>(w - screen.cursor_col) < width ||
      screen.row_at(screen.cursor_screen_row()) == nullptr) {
    return std::nullopt;
  }
  return std::make_pair(screen.cursor_absolute_row(), screen.cursor_col);
}

bool write_row_segments(TerminalGrid& grid, const std::uint8_t* bytes, std::size_t bytes_len,
                        std::span<const RowSegment> segments, std::uint64_t total_width,
                        std::uint64_t longest, std::uint64_t absolute_row, std::uint16_t column,
                        const CellStyle& final_pen, ParseStatistics& statistics) {
  ScreenGrid& screen = grid.active();
  GridRow* row = screen.row_at_absolute(absolute_row);
  if (row == nullptr) return false;
  // Reused across calls: a styled write is a few segments, and a fresh list would cost an
  // allocation and a release each time.
  static thread_local std::vector<StyleSpanInput> spans;
  spans.clear();
  for (const RowSegment& s : segments) spans.push_back(StyleSpanInput{s.style, s.start, s.end});
  if (!write_styled_spans(*row, column, bytes, bytes_len, spans, total_width)) return false;

  mark_row_dirty(screen, absolute_row);
  screen.lf_continuation.clear();
  screen.cursor_col = std::min<std::uint16_t>(sat_add16(column, total_width), grid.width());
  screen.pen = final_pen;
  if (!segments.empty() && segments.back().end > segments.back().start) {
    grid.last_printed = bytes[segments.back().end - 1];
  }
  const std::uint64_t n = segments.size();
  add_segment_counters(statistics, row_write_counters(n, total_width, longest));
  return true;
}

bool erase_line_and_print(TerminalGrid& grid, std::span<const std::uint8_t> text,
                          ParseStatistics& statistics) {
  ScreenGrid& screen = grid.active();
  const std::uint16_t w = grid.width();
  const std::size_t n = text.size();
  if (n < 2 || screen.insert_mode || screen.pen_link ||
      screen.active_charset_kind() != Charset::ascii || screen.cursor_col >= w ||
      n > static_cast<std::size_t>(w - screen.cursor_col)) {
    return false;
  }
  GridRow* row = screen.cursor_row_ptr();
  if (row == nullptr || row->wide_cells > 0) return false;
  const std::uint16_t c = screen.cursor_col;
  if (!write_ascii_span(*row, c, text.data(), n, screen.pen, nullptr)) return false;
  const auto after = static_cast<std::uint16_t>(c + n);
  erase_cells(*row, after, static_cast<std::uint64_t>(w - after), w, screen.pen);
  row->wrapped = false;
  row->wide_pad_col.reset();
  mark_row_dirty(screen, screen.cursor_absolute_row());
  screen.lf_continuation.clear();
  screen.cursor_col = after;
  grid.last_printed = text.back();

  statistics.add(FeedCounter::erase_sequences);
  add_segment_counters(statistics, row_write_counters(1, n, n));
  return true;
}

void add_segment_counters(ParseStatistics& statistics, const SegmentCounters& batch) noexcept {
  statistics.add(FeedCounter::print_runs, batch.print_runs);
  statistics.add(FeedCounter::printed_bytes, batch.printed_bytes);
  statistics.raise_max(FeedCounter::longest_run, batch.longest_run);
  statistics.add(FeedCounter::bulk_path, batch.bulk_path);
  statistics.add(FeedCounter::bulk_row_writes, batch.bulk_row_writes);
  statistics.add(FeedCounter::bulk_bytes_attempted, batch.bulk_bytes_attempted);
  statistics.add(FeedCounter::bulk_bytes_written, batch.bulk_bytes_written);
  statistics.add(FeedCounter::bulk_segments_continued, batch.bulk_segments_continued);
  statistics.add(FeedCounter::bulk_fallbacks, batch.bulk_fallbacks);
}

}  // namespace plax::terminal
