#include "process/terminal/general/general_path.hpp"

#include <algorithm>

#include "common/control_bytes.hpp"
#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/edit/cursor_run_print.hpp"
#include "process/terminal/edit/line_feed.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/general/general_csi.hpp"
#include "process/terminal/general/general_osc.hpp"
#include "process/terminal/grid/dirty_rows.hpp"

namespace plax::terminal {

namespace {

// The pending text buffer keeps its capacity between runs, but one huge burst of text must not
// pin its memory for the life of the terminal.
constexpr std::size_t kPendingTextRetainedCapacity = 65536;

bool buffers_as_text(const TerminalGrid& grid, char32_t cp) {
  return cp >= 0x20 && cp <= 0x7E && grid.active().active_charset_kind() != Charset::dec_graphics;
}

void backspace(TerminalGrid& grid) {
  ScreenGrid& s = grid.active();
  if (s.cursor_col > 0) {
    s.lf_continuation.clear();
    --s.cursor_col;
    return;
  }
  // Reverse wrap: at column 0 the cursor may step back onto the row this one continues.
  if (!s.reverse_wrap || s.cursor_row <= s.scroll_top || s.cursor_row > s.scroll_bottom) return;
  const auto above_index = static_cast<std::uint16_t>(s.cursor_row - 1);
  GridRow* above = s.row_at(above_index);
  if (above == nullptr || !above->wrapped) return;
  const std::uint16_t w = grid.width();
  above->wrapped = false;
  above->wide_pad_col.reset();
  mark_row_dirty(s, sat_add(s.history_len(), above_index));
  s.cursor_row = above_index;
  s.lf_continuation.clear();
  s.cursor_col = static_cast<std::uint16_t>(w - 1);
  if (w >= 2 && !above->lazily_blank && above->cells.size() >= w &&
      above->cells[w - 1].wide_spacer) {
    s.cursor_col = static_cast<std::uint16_t>(w - 2);
  }
}

void horizontal_tab(TerminalGrid& grid) {
  ScreenGrid& s = grid.active();
  const std::uint16_t w = grid.width();
  std::uint16_t target = static_cast<std::uint16_t>(w - 1);
  const std::size_t stops = std::min<std::size_t>(grid.tab_stops.size(), w);
  for (std::size_t c = static_cast<std::size_t>(s.cursor_col) + 1; c < stops; ++c) {
    if (grid.tab_stops[c] != 0) {
      target = static_cast<std::uint16_t>(c);
      break;
    }
  }
  s.lf_continuation.clear();
  s.cursor_col = target;
}

}  // namespace

vt::EscapeParser& general_parser(TerminalGrid& grid) {
  return grid.extensions.get_or_create<vt::EscapeParser>();
}

void reset_general_parser(TerminalGrid& grid) {
  if (vt::EscapeParser* parser = grid.extensions.find<vt::EscapeParser>()) parser->reset();
}

void print_char(GridPerformer& performer, char32_t code_point) {
  if (buffers_as_text(performer.grid, code_point)) {
    performer.pending_text.push_back(static_cast<std::uint8_t>(code_point));
    return;
  }
  flush_pending_text(performer);
  performer.statistics.add(FeedCounter::single_prints);
  if (!print_code_point(performer.grid, code_point)) performer.print_failed = true;
}

void execute_control(GridPerformer& performer, std::uint8_t byte) {
  flush_pending_text(performer);
  performer.statistics.add(FeedCounter::controls);
  TerminalGrid& grid = performer.grid;
  ScreenGrid& s = grid.active();
  switch (byte) {
    case kBs:
      backspace(grid);
      return;
    case kHt:
      horizontal_tab(grid);
      return;
    case kLf:
    case kVt:
    case kFf:
      if (s.newline_mode) {
        s.lf_continuation.clear();
        s.cursor_col = 0;
      }
      index_line(s, grid.cols, grid.feed_history());
      return;
    case kCr:
      s.lf_continuation.clear();
      s.cursor_col = 0;
      return;
    case kSo:
      s.active_charset = 1;
      return;
    case kSi:
      s.active_charset = 0;
      return;
    default:
      return;
  }
}

void esc_dispatch(GridPerformer& performer, std::span<const std::uint8_t> intermediates,
                  std::uint8_t final_byte) {
  flush_pending_text(performer);
  performer.statistics.add(FeedCounter::esc_dispatches);
  // ESC \ is the string terminator; whatever string it ended has been handled already.
  if (final_byte == '\\' && intermediates.empty()) return;
  // No ESC function of the repertoire has more than one intermediate.
  if (intermediates.size() > 1) return;
  esc_dispatch_grid(performer.grid, intermediates.empty() ? 0 : intermediates[0], final_byte);
}

ParseStatistics finish_direct_ingest(GridPerformer& performer) {
  flush_pending_text(performer);
  std::vector<std::uint8_t>& pending = performer.pending_text;
  if (pending.capacity() > kPendingTextRetainedCapacity) {
    std::vector<std::uint8_t> smaller;
    smaller.reserve(kPendingTextRetainedCapacity);
    pending.swap(smaller);
  }
  performer.store_flags();
  return performer.statistics;
}

RowWork total_row_work(const TerminalGrid& grid) noexcept {
  RowWork total = grid.primary.row_work;
  if (grid.alternate) total.add(grid.alternate->row_work);
  return total;
}

void store_row_work_growth(ParseStatistics& statistics, const RowWork& before,
                           const RowWork& after) noexcept {
  const auto first = static_cast<std::size_t>(FeedCounter::row_work_first);
  for (std::size_t i = 0; i < RowWork::kCount; ++i) {
    statistics.counters[first + i] = sat_sub(after.counts[i], before.counts[i]);
  }
}

void GeneralPathPerformer::print(char32_t code_point) { print_char(performer_, code_point); }

void GeneralPathPerformer::print_ascii(std::string_view run) {
  // The charset cannot change inside a run of printable bytes, so one look decides for all.
  if (run.empty()) return;
  if (buffers_as_text(performer_.grid, static_cast<unsigned char>(run.front()))) {
    performer_.pending_text.insert(performer_.pending_text.end(), run.begin(), run.end());
    return;
  }
  for (char c : run) print_char(performer_, static_cast<unsigned char>(c));
}

void GeneralPathPerformer::execute(std::uint8_t byte) { execute_control(performer_, byte); }

void GeneralPathPerformer::csi_dispatch(const vt::CsiParams& params,
                                        std::span<const std::uint8_t> intermediates,
                                        bool /*overflow*/, std::uint8_t final_byte) {
  terminal::csi_dispatch(performer_, params, intermediates, final_byte);
}

void GeneralPathPerformer::esc_dispatch(std::span<const std::uint8_t> intermediates,
                                        bool /*overflow*/, std::uint8_t final_byte) {
  terminal::esc_dispatch(performer_, intermediates, final_byte);
}

void GeneralPathPerformer::osc_dispatch(const vt::OscParams& params, bool bell_terminated) {
  terminal::osc_dispatch(performer_, params, bell_terminated);
}

void GeneralPathPerformer::osc_discarded(std::size_t /*stored_bytes*/, bool /*bell_terminated*/) {
  // Too long to act on (larger than any clipboard write we accept); it still was an OSC.
  flush_pending_text(performer_);
  performer_.statistics.add(FeedCounter::osc_sequences);
}

void advance_general_parser(GridPerformer& performer, std::span<const std::uint8_t> bytes) {
  GeneralPathPerformer callbacks(performer);
  general_parser(performer.grid).advance(callbacks, bytes);
}

ParseStatistics run_general_parser(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                   TerminalEventSink* event_sink) {
  const RowWork before = total_row_work(grid);
  grid.pending_text.clear();
  GridPerformer performer(grid, event_sink, nullptr);
  advance_general_parser(performer, bytes);
  ParseStatistics statistics = finish_direct_ingest(performer);
  store_row_work_growth(statistics, before, total_row_work(grid));
  statistics[FeedCounter::bytes] = bytes.size();
  return statistics;
}

}  // namespace plax::terminal
