#include "process/terminal/direct/direct_ingest.hpp"

#include <algorithm>
#include <string_view>

#include "common/control_bytes.hpp"
#include "process/terminal/direct/bulk_lines.hpp"
#include "process/terminal/direct/direct_prescan.hpp"
#include "process/terminal/direct/direct_tokenizer.hpp"
#include "process/terminal/direct/literal_idioms.hpp"
#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/edit/cursor_run_print.hpp"
#include "process/terminal/general/general_path.hpp"
#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/row_cell_writes.hpp"

namespace plax::terminal {

namespace {

constexpr std::size_t kKeptLineRanges = 4096;

bool printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

std::size_t ascii_run_end(std::span<const std::uint8_t> bytes, std::size_t p) {
  return printable_run_end(bytes.data(), p, bytes.size());
}

bool crlf_at(std::span<const std::uint8_t> bytes, std::size_t p) {
  return p + 1 < bytes.size() && bytes[p] == kCr && bytes[p + 1] == kLf;
}

// The byte after ESC [ at pos, or 0 when the bytes are not ESC [ and one more byte.
std::uint8_t csi_lead(std::span<const std::uint8_t> bytes, std::size_t pos) {
  return pos + 2 < bytes.size() && bytes[pos + 1] == '[' ? bytes[pos + 2] : 0;
}

// Whether a mode run can start at the control byte at pos: it needs a CR and a second
// token, which is a CR or begins ESC [ followed by a parameter byte, 'm' or a space
// (an ESC [ cut off by the end is left to the run to judge).
bool mode_run_may_start(std::span<const std::uint8_t> bytes, std::size_t pos) {
  if (bytes[pos] != kCr || pos + 1 >= bytes.size()) return false;
  const std::uint8_t next = bytes[pos + 1];
  if (next == kCr) return true;
  if (next != kEsc) return false;
  if (pos + 2 >= bytes.size()) return false;
  if (bytes[pos + 2] != '[') return false;
  if (pos + 3 >= bytes.size()) return true;
  const std::uint8_t lead = bytes[pos + 3];
  return lead == 'm' || lead < 0x40;
}

bool begins_with(std::span<const std::uint8_t> bytes, std::size_t pos, std::string_view lit) {
  return bytes.size() - pos >= lit.size() &&
         std::equal(lit.begin(), lit.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

void trim_line_ranges(TerminalGrid& grid) {
  auto& scratch = grid.line_range_scratch;
  scratch.clear();
  if (scratch.capacity() > kKeptLineRanges) {
    std::vector<std::pair<std::size_t, std::size_t>> fresh;
    fresh.reserve(kKeptLineRanges);
    scratch.swap(fresh);
  }
}

// Prints a batch of CR LF lines: as many as possible in one bulk step, the others one
// at a time. Lines wider than the screen never go in bulk, so a batch is offered only
// up to the next such line, which keeps a long batch linear.
void print_line_batch(GridPerformer& performer, std::span<const std::uint8_t> bytes,
                      std::span<const LineRange> lines, DirectIngestProfile* profile) {
  const std::uint16_t w = performer.grid.width();
  std::size_t i = 0;
  std::size_t long_line = 0;
  while (i < lines.size()) {
    if (long_line < i) long_line = i;
    while (long_line < lines.size() && lines[long_line].second - lines[long_line].first <= w) {
      ++long_line;
    }
    if (long_line > i && print_lines(performer, bytes, lines.subspan(i, long_line - i))) {
      tally(profile, {.bulk_applications = 1, .bulk_lines = long_line - i});
      i = long_line;
      continue;
    }
    print_line(performer, bytes.subspan(lines[i].first, lines[i].second - lines[i].first));
    ++i;
  }
}

DirectStep ingest_ascii(std::span<const std::uint8_t> bytes, std::size_t pos,
                        GridPerformer& performer, DirectIngestProfile* profile) {
  TerminalGrid& grid = performer.grid;
  ParseStatistics& st = performer.statistics;
  const std::size_t run_end = ascii_run_end(bytes, pos);
  const std::size_t len = run_end - pos;

  if (grid.active().active_charset_kind() == Charset::dec_graphics) {
    observe_text_bytes(performer, bytes, pos, run_end);
    flush_pending_text(performer);
    if (!print_graphics_run(performer, bytes.subspan(pos, len))) {
      for (std::size_t i = pos; i < run_end; ++i) print_char(performer, bytes[i]);
    }
    tally(profile, {.text_runs = 1, .text_bytes = len, .graphics_bytes = len});
    return DirectStep::take(run_end);
  }

  if (crlf_at(bytes, run_end)) {
    auto& lines = grid.line_range_scratch;
    lines.clear();
    lines.emplace_back(pos, run_end);
    std::size_t q = run_end + 2;
    while (true) {
      const std::size_t e = ascii_run_end(bytes, q);
      if (e == q || !crlf_at(bytes, e)) break;
      lines.emplace_back(q, e);
      q = e + 2;
    }
    std::uint64_t total = 0;
    for (const LineRange& line : lines) {
      observe_text_bytes(performer, bytes, line.first, line.second);
      observe_raw_bytes(performer, bytes, line.second, line.second + 2);
      total += line.second - line.first;
    }
    print_line_batch(performer, bytes, lines, profile);
    const std::uint64_t batched = lines.size() >= 2 ? lines.size() : 0;
    tally(profile, {.text_runs = lines.size(),
                    .text_bytes = total,
                    .multi_line_batches = batched != 0,
                    .multi_line_batch_lines = batched,
                    .control_bytes = 2 * lines.size()});
    lines.clear();
    return DirectStep::take(q);
  }

  observe_text_bytes(performer, bytes, pos, run_end);
  st.add(FeedCounter::print_runs);
  st.add(FeedCounter::printed_bytes, len);
  st.raise_max(FeedCounter::longest_run, len);
  if (len == 1) {
    if (!print_ascii_char(grid, bytes[pos])) performer.print_failed = true;
  } else {
    print_ascii_run(grid, bytes.subspan(pos, len), st);
  }
  tally(profile, {.text_runs = 1, .text_bytes = len});
  return DirectStep::take(run_end);
}

DirectStep ingest_non_ascii(std::span<const std::uint8_t> bytes, std::size_t pos,
                            GridPerformer& performer, DirectIngestProfile* profile) {
  std::size_t p = pos;
  std::size_t narrow = 0;
  while (p < bytes.size() && bytes[p] >= 0x80) {
    const auto decoded = decode_printable_char(bytes, p);
    if (!decoded) return DirectStep::decline(pos);
    // U+FFFD prints nothing; it leaves the run so that the single-character step drops it.
    if (decoded->first < 0xA0 || decoded->first == 0xFFFD || display_width(decoded->first) != 1) {
      break;
    }
    ++narrow;
    p = decoded->second;
  }
  if (narrow > 0) {
    const std::string_view text = byte_view(bytes, pos, p);
    print_narrow_run(performer, text, narrow);
    tally(profile, {.text_runs = 1, .text_bytes = p - pos});
    return DirectStep::take(p);
  }
  const auto first = decode_printable_char(bytes, pos);
  if (!first) return DirectStep::decline(pos);
  print_char(performer, first->first);
  tally(profile, {.text_runs = 1, .text_bytes = first->second - pos});
  return DirectStep::take(first->second);
}

bool is_sgr_kind(DirectToken::Kind kind) { return kind <= DirectToken::Kind::SgrList; }

// Cursor position immediately followed by one character, written in one step.
std::optional<std::size_t> position_and_print(std::span<const std::uint8_t> bytes, std::size_t pos,
                                              const DirectToken& cup, GridPerformer& performer,
                                              DirectIngestProfile* profile) {
  TerminalGrid& grid = performer.grid;
  const ScreenGrid& s = grid.active();
  if (!s.autowrap || s.insert_mode || s.pen_link || s.active_charset_kind() != Charset::ascii ||
      cup.next >= bytes.size()) {
    return std::nullopt;
  }
  ParseStatistics& st = performer.statistics;
  const std::size_t q = cup.next;
  if (printable(bytes[q])) {
    if (q + 1 < bytes.size() && bytes[q + 1] != kEsc) return std::nullopt;
    if (!position_and_print_ascii(grid, cup.number0, cup.number1, bytes[q])) return std::nullopt;
    st.add(FeedCounter::csi_sequences);
    st.add(FeedCounter::csi_parameters, cup.param_count);
    st.add(FeedCounter::print_runs);
    st.add(FeedCounter::printed_bytes);
    st.raise_max(FeedCounter::longest_run, 1);
    observe_raw_bytes(performer, bytes, pos, q);
    observe_text_bytes(performer, bytes, q, q + 1);
    tally(profile, {.text_runs = 1, .text_bytes = 1});
    return q + 1;
  }
  if (bytes[q] < 0x80) return std::nullopt;
  const auto decoded = decode_printable_char(bytes, q);
  if (!decoded || decoded->first < 0xA0 || display_width(decoded->first) != 2) {
    return std::nullopt;
  }
  if (!position_and_print_wide(grid, cup.number0, cup.number1, decoded->first)) {
    return std::nullopt;
  }
  st.add(FeedCounter::csi_sequences);
  st.add(FeedCounter::csi_parameters, cup.param_count);
  st.add(FeedCounter::single_prints);
  observe_raw_bytes(performer, bytes, pos, q);
  tally(profile, {.text_runs = 1, .text_bytes = decoded->second - q});
  return decoded->second;
}

// Runs what the print handler accepts at p, after a sequence the escape handler took.
DirectStep then_print(std::span<const std::uint8_t> bytes, std::size_t p, GridPerformer& performer,
                      DirectIngestProfile* profile) {
  if (p < bytes.size()) {
    const DirectStep after = ingest_print(bytes, p, performer, profile);
    if (after.accepted) return after;
  }
  return DirectStep::take(p);
}

struct LoopSetup {
  bool try_trace_handlers = true;
  bool drop_inactive_observer = false;
  GridObserver* observer = nullptr;
};

// The direct loop shared by every entry: dispatch from the start until the bytes end
// or a position is declined, then finish the run.
DirectRunResult run_loop(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                         const LoopSetup& setup, DirectRunProfile* profile) {
  PhaseClock whole(profile);
  PhaseClock phases(profile);
  const RowWork before = total_row_work(grid);
  grid.pending_text.clear();
  grid.line_range_scratch.clear();
  GridPerformer performer(grid, nullptr, setup.observer);
  DirectIngestProfile* counts = profile != nullptr ? &profile->counts : nullptr;
  const DirectDispatchOptions options{setup.try_trace_handlers};

  phases.lap(&DirectRunProfile::setup_time);
  std::size_t p = 0;
  const StyledRowScanScope row_scan_scope;
  while (p < bytes.size()) {
    if (setup.drop_inactive_observer && performer.observer != nullptr &&
        !performer.observer->is_active()) {
      performer.observer = nullptr;
    }
    const DirectStep step = dispatch_direct_at(bytes, p, performer, options, counts);
    // A handler that accepts without moving on would spin forever; give the bytes to
    // the general path instead.
    if (!step.accepted || step.next <= p) break;
    p = std::min(step.next, bytes.size());
  }
  trim_line_ranges(grid);

  phases.lap(&DirectRunProfile::loop_time);
  DirectRunResult result;
  result.status = p == bytes.size() ? DirectRunStatus::completed : DirectRunStatus::stopped;
  result.consumed = p;
  result.statistics = finish_direct_ingest(performer);
  phases.lap(&DirectRunProfile::finish_time);
  store_row_work_growth(result.statistics, before, total_row_work(grid));
  result.statistics[FeedCounter::bytes] = p;
  phases.lap(&DirectRunProfile::row_work_time);
  whole.lap(&DirectRunProfile::total_time);
  const bool completed = result.status == DirectRunStatus::completed;
  tally(profile, {.runs = 1,
                  .completed = completed,
                  .stopped = !completed,
                  .consumed_nothing = p == 0 && !bytes.empty()});
  return result;
}

DirectRunResult loop_for_range(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                               DirectRunFlags flags, DirectRunProfile* profile) {
  LoopSetup setup;
  setup.try_trace_handlers = flags.trace_seen;
  DirectRunResult result = run_loop(grid, bytes, setup, profile);
  if (result.status != DirectRunStatus::completed) result.status = DirectRunStatus::not_run;
  return result;
}

}  // namespace

bool position_and_print_ascii(TerminalGrid& grid, std::uint16_t row, std::uint16_t column,
                              std::uint8_t byte) {
  ScreenGrid& s = grid.active();
  const std::uint16_t w = grid.width();
  const std::uint16_t last_row = s.screen_rows == 0 ? 0 : s.screen_rows - 1;
  const std::uint16_t r = row == 0 ? 0 : static_cast<std::uint16_t>(row - 1);
  std::uint16_t written = 0;
  if (s.origin_mode) {
    s.cursor_row = std::min(sat_add16(s.scroll_top, r), s.scroll_bottom);
    written = std::min(s.cursor_row, last_row);
  } else {
    s.cursor_row = std::min(r, last_row);
    written = s.cursor_row;
  }
  s.lf_continuation.clear();
  const std::uint16_t c =
      column == 0 ? 0 : std::min<std::uint16_t>(static_cast<std::uint16_t>(column - 1), w - 1);
  s.cursor_col = c;

  GridRow* target = s.row_at(written);
  if (target == nullptr || !write_cell(*target, c, byte, s.pen)) return false;
  mark_row_dirty(s, sat_add(s.history_len(), written));
  s.lf_continuation.clear();
  s.cursor_col = std::min<std::uint16_t>(static_cast<std::uint16_t>(c + 1), w);
  grid.last_printed = byte;
  return true;
}

DirectStep ingest_print(std::span<const std::uint8_t> bytes, std::size_t pos,
                        GridPerformer& performer, DirectIngestProfile* profile) {
  if (pos >= bytes.size()) return DirectStep::decline(pos);
  const std::uint8_t b = bytes[pos];
  if (printable(b)) return ingest_ascii(bytes, pos, performer, profile);
  if (b >= 0x80) return ingest_non_ascii(bytes, pos, performer, profile);
  return DirectStep::decline(pos);
}

DirectStep ingest_escape(std::span<const std::uint8_t> bytes, std::size_t pos,
                         GridPerformer& performer, DirectIngestProfile* profile) {
  const DirectToken token = tokenize_direct_sequence(bytes, pos);
  if (token.kind == DirectToken::Kind::Unsupported) return DirectStep::decline(pos);
  TerminalGrid& grid = performer.grid;
  ParseStatistics& st = performer.statistics;

  if (token.kind == DirectToken::Kind::CursorPosition) {
    if (auto next = position_and_print(bytes, pos, token, performer, profile)) {
      return DirectStep::take(*next);
    }
  }

  if (is_sgr_kind(token.kind)) {
    // The styled step writes only text that follows the SGR (or more SGRs); before a
    // control byte or the end it would find no text and decline.
    const bool text_may_follow =
        token.next < bytes.size() && (bytes[token.next] == kEsc || printable(bytes[token.next]));
    if (text_may_follow) {
      if (auto next = ingest_styled_segments(bytes, pos, token.sgr, performer, profile)) {
        return DirectStep::take(*next);
      }
    }
    observe_raw_bytes(performer, bytes, pos, token.next);
    CellStyle pen = grid.active().pen;
    apply_sgr_token(token.sgr, pen, st);
    std::size_t p = token.next;
    while (p < bytes.size() && bytes[p] == kEsc) {
      const SgrToken more = tokenize_sgr(bytes.data(), bytes.size(), p);
      if (more.kind == SgrToken::Kind::Unsupported) break;
      apply_sgr_token(more, pen, st);
      observe_raw_bytes(performer, bytes, p, more.next);
      p = more.next;
    }
    // Text buffered before the SGR still takes the old pen.
    flush_pending_text(performer);
    grid.active().pen = pen;
    return then_print(bytes, p, performer, profile);
  }

  if (token.kind == DirectToken::Kind::EraseInLine && token.number0 == 0) {
    // A line redrawn in place (a progress counter): the erase and the text after it.
    const std::size_t text_end = ascii_run_end(bytes, token.next);
    if (text_end > token.next && !(text_end < bytes.size() && bytes[text_end] >= 0x80)) {
      flush_pending_text(performer);
      if (erase_line_and_print(grid, bytes.subspan(token.next, text_end - token.next), st)) {
        st.add(FeedCounter::csi_sequences);
        st.add(FeedCounter::csi_parameters, token.param_count);
        observe_raw_bytes(performer, bytes, pos, token.next);
        observe_text_bytes(performer, bytes, token.next, text_end);
        tally(profile, {.text_runs = 1, .text_bytes = text_end - token.next});
        return DirectStep::take(text_end);
      }
    }
  }

  if (performer.observer != nullptr) {
    if (token.kind == DirectToken::Kind::OscText) {
      performer.observer->observe_osc(byte_view(bytes, pos, token.next), token.number0,
                                      byte_view(bytes, token.range0.start, token.range0.end));
    } else {
      observe_raw_bytes(performer, bytes, pos, token.next);
    }
  }
  flush_pending_text(performer);
  apply_direct_token(grid, token, bytes, st);
  return then_print(bytes, token.next, performer, profile);
}

DirectStep dispatch_direct_at(std::span<const std::uint8_t> bytes, std::size_t pos,
                              GridPerformer& performer, DirectDispatchOptions options,
                              DirectIngestProfile* profile) {
  if (pos >= bytes.size()) return DirectStep::decline(pos);
  const std::uint8_t b = bytes[pos];
  // Every shape handler below declines on a first byte it does not begin with, so the
  // first byte and the few after it pick the handlers worth trying; each skipped one
  // would have declined without touching the grid.
  // Styled rows start at an SGR, or at text that begins a line: text after anything but
  // a line feed follows a sequence on the same row (a progress line after an erase, say),
  // where a batch is rare and the row count would scan the line for nothing.
  if (b == kEsc || (printable(b) && pos > 0 && bytes[pos - 1] == kLf)) {
    if (const DirectStep rows = ingest_styled_rows(bytes, pos, performer, profile); rows.accepted) {
      return rows;
    }
  }
  if (printable(b) || b >= 0x80) return ingest_print(bytes, pos, performer, profile);
  if (b == kEsc) {
    using Handler = DirectStep (*)(std::span<const std::uint8_t>, std::size_t, GridPerformer&,
                                   DirectIngestProfile*);
    const std::uint8_t lead = csi_lead(bytes, pos);
    // The reset idiom begins ESC [0m ESC [, the trace shapes ESC [0mC or ESC [0mr, and the
    // frame idiom ESC [39m; each is longer than these bytes.
    if (lead == '0' && pos + 4 < bytes.size() && bytes[pos + 3] == 'm') {
      const std::uint8_t after = bytes[pos + 4];
      if (after == kEsc && pos + 5 < bytes.size() && bytes[pos + 5] == '[') {
        if (const DirectStep s = ingest_reset_idiom(bytes, pos, performer, profile); s.accepted) {
          return s;
        }
      } else if (options.try_trace_handlers && (after == 'C' || after == 'r')) {
        for (Handler h : {&ingest_control_trace, &ingest_control_trace_line}) {
          if (const DirectStep s = h(bytes, pos, performer, profile); s.accepted) return s;
        }
      }
    } else if (lead == '3' && pos + 4 < bytes.size() && bytes[pos + 3] == '9' &&
               bytes[pos + 4] == 'm') {
      if (const DirectStep s = ingest_frame_idiom(bytes, pos, performer, profile); s.accepted) {
        return s;
      }
    }
    if (lead == '?' || begins_with(bytes, pos, "\x1b[ q") || begins_with(bytes, pos, "\x1b[0 q")) {
      if (const DirectStep s = ingest_mode_run(bytes, pos, performer, profile); s.accepted) {
        return s;
      }
    }
    return ingest_escape(bytes, pos, performer, profile);
  }
  if (b >= 0x07 && b <= 0x0F) {
    if (mode_run_may_start(bytes, pos)) {
      if (const DirectStep s = ingest_mode_run(bytes, pos, performer, profile); s.accepted) {
        return s;
      }
    }
    execute_control(performer, b);
    tally(profile, {.control_bytes = 1});
    return DirectStep::take(pos + 1);
  }
  return DirectStep::decline(pos);
}

DirectRunResult direct_ingest_loop(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                   DirectRunFlags flags) {
  return loop_for_range(grid, bytes, flags, nullptr);
}

DirectRunResult direct_ingest_loop_profiled(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                            DirectRunFlags flags, DirectRunProfile& profile) {
  return loop_for_range(grid, bytes, flags, &profile);
}

DirectRunResult run_direct_range(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                 std::optional<DirectRunFlags> approved,
                                 DirectRunProfile* profile) {
  DirectRunFlags flags;
  if (approved) {
    flags = *approved;
  } else {
    PhaseClock prescan(profile);
    const std::optional<DirectRunFlags> tokens = prescan_direct_tokens(bytes);
    prescan.lap(&DirectRunProfile::token_prescan_time);
    if (!tokens) {
      trim_line_ranges(grid);
      tally(profile, {.not_run = 1});
      return DirectRunResult{};
    }
    flags = *tokens;
  }
  DirectRunResult result = loop_for_range(grid, bytes, flags, profile);
  tally(profile, {.not_run = result.status == DirectRunStatus::not_run});
  return result;
}

DirectRunResult run_direct_mode(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                GridObserver* observer, DirectRunProfile* profile) {
  LoopSetup setup;
  setup.try_trace_handlers = true;
  setup.drop_inactive_observer = true;
  setup.observer = observer;
  return run_loop(grid, bytes, setup, profile);
}

}  // namespace plax::terminal
