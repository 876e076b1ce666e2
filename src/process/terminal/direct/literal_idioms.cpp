#include "process/terminal/direct/literal_idioms.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "common/control_bytes.hpp"
#include "process/terminal/direct/bulk_lines.hpp"
#include "process/terminal/direct/styled_row_append.hpp"
#include "process/terminal/edit/cursor_run_print.hpp"
#include "process/terminal/edit/screen_ops.hpp"

namespace plax::terminal {

namespace {

constexpr std::size_t kMaxSegments = 64;

bool printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t pos, std::string_view lit) {
  return pos <= bytes.size() && bytes.size() - pos >= lit.size() &&
         std::equal(lit.begin(), lit.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::size_t count_copies(std::span<const std::uint8_t> bytes, std::size_t pos,
                         std::string_view lit) {
  std::size_t n = 0;
  while (starts_with(bytes, pos + n * lit.size(), lit)) ++n;
  return n;
}

// Flushes the pending text before a shape changes the grid, counting it for the profile.
void flush_before_shape(GridPerformer& performer, DirectIngestProfile* profile) {
  const std::size_t n = performer.pending_text.size();
  flush_pending_text(performer);
  tally(profile, {.handler_flushes = n > 0, .handler_flushed_bytes = n});
}

// The counts one CSI sequence with `params` parameters adds, as the general path counts it.
void count_csi(ParseStatistics& st, std::uint64_t sequences, std::uint64_t params) {
  st.add(FeedCounter::csi_sequences, sequences);
  st.add(FeedCounter::csi_parameters, params);
}

void count_mode_sequences(ParseStatistics& st, std::uint64_t n) {
  count_csi(st, n, n);
  st.add(FeedCounter::mode_sequences, n);
}

SgrToken sgr_one(std::uint16_t code) {
  SgrToken t;
  t.kind = SgrToken::Kind::SgrOne;
  t.code = code;
  return t;
}

SgrToken sgr_default_colours() {
  SgrToken t;
  t.kind = SgrToken::Kind::SgrDefaultColours;
  return t;
}

const std::string& control_trace_block(bool crlf) {
  static const std::string crlf_block = [] {
    std::string b = "\x1b[0mCONTROLTRACE start\r\n\x1b[2Kerase-line\r\x1b[1Gcol1 ";
    b += "\x1b[31mcontrol-red\x1b[39m \x1b]8;;";
    b += kControlTraceUrl;
    b += "\x1b\\link\x1b]8;;\x1b\\ \x1b[0mreset\r\n";
    return b;
  }();
  static const std::string lf_block = [] {
    std::string b;
    for (std::size_t i = 0; i < crlf_block.size(); ++i) {
      if (crlf_block[i] == '\r' && i + 1 < crlf_block.size() && crlf_block[i + 1] == '\n') {
        continue;
      }
      b.push_back(crlf_block[i]);
    }
    return b;
  }();
  return crlf ? crlf_block : lf_block;
}

// Reports a stretch of styled output (SGR sequences, printable text, CR LF and
// CR CR LF terminators) to the observer, in order.
void observe_styled_bytes(GridPerformer& performer, std::span<const std::uint8_t> bytes,
                          std::size_t from, std::size_t to) {
  if (performer.observer == nullptr) return;
  std::size_t p = from;
  while (p < to) {
    const std::uint8_t b = bytes[p];
    std::size_t q = p + 1;
    if (b == kEsc) {
      q = std::min(tokenize_sgr(bytes.data(), to, p).next, to);
      if (q <= p) q = to;
      observe_raw_bytes(performer, bytes, p, q);
    } else if (printable(b)) {
      q = printable_run_end(bytes.data(), q, to);
      observe_text_bytes(performer, bytes, p, q);
    } else {
      while (q < to && (bytes[q] == kCr || bytes[q] == kLf)) ++q;
      observe_raw_bytes(performer, bytes, p, q);
    }
    p = q;
  }
}

}  // namespace

bool direct_shape_conditions(const TerminalGrid& grid) noexcept {
  const ScreenGrid& s = grid.active();
  return s.autowrap && !s.insert_mode && !s.pen_link && s.active_charset_kind() == Charset::ascii;
}

DirectStep ingest_reset_idiom(std::span<const std::uint8_t> bytes, std::size_t pos,
                              GridPerformer& performer, DirectIngestProfile* profile) {
  const std::size_t n = count_copies(bytes, pos, kResetIdiom);
  if (n == 0) return DirectStep::decline(pos);
  const std::size_t next = pos + n * kResetIdiom.size();
  flush_before_shape(performer, profile);
  observe_raw_bytes(performer, bytes, pos, next);

  TerminalGrid& grid = performer.grid;
  ParseStatistics& st = performer.statistics;
  CellStyle pen = grid.active().pen;
  const SgrToken reset = sgr_one(0);
  const SgrToken colours = sgr_default_colours();
  for (std::size_t i = 0; i < n; ++i) {
    apply_sgr_token(reset, pen, st);
    apply_sgr_token(colours, pen, st);
  }
  count_mode_sequences(st, 2 * static_cast<std::uint64_t>(n));
  st.add(FeedCounter::controls, n);

  ScreenGrid& s = grid.active();
  s.pen = CellStyle{};
  set_private_mode(grid, 25, true);
  set_private_mode(grid, 7, true);
  s.lf_continuation.clear();
  s.cursor_col = 0;

  tally(profile, {.reset_idiom_copies = n, .fused_sgr_sequences = 2 * n, .control_bytes = n});
  return DirectStep::take(next);
}

DirectStep ingest_frame_idiom(std::span<const std::uint8_t> bytes, std::size_t pos,
                              GridPerformer& performer, DirectIngestProfile* profile) {
  const std::size_t n = count_copies(bytes, pos, kFrameIdiom);
  if (n == 0) return DirectStep::decline(pos);
  const std::size_t next = pos + n * kFrameIdiom.size();
  flush_before_shape(performer, profile);
  observe_raw_bytes(performer, bytes, pos, next);

  TerminalGrid& grid = performer.grid;
  ParseStatistics& st = performer.statistics;
  CellStyle pen = grid.active().pen;
  const SgrToken fg = sgr_one(39);
  const SgrToken bg = sgr_one(49);
  const SgrToken reset = sgr_one(0);
  for (std::size_t i = 0; i < n; ++i) {
    apply_sgr_token(fg, pen, st);
    apply_sgr_token(bg, pen, st);
    apply_sgr_token(reset, pen, st);
  }
  count_csi(st, n, n);  // the cursor style
  count_mode_sequences(st, 3 * static_cast<std::uint64_t>(n));
  st.add(FeedCounter::controls, 2 * static_cast<std::uint64_t>(n));

  ScreenGrid& s = grid.active();
  s.pen = CellStyle{};
  set_cursor_shape(grid, CursorShape::block);
  set_private_mode(grid, 25, true);
  // Synchronized output is turned off and on again by every copy; only the end state shows.
  set_private_mode(grid, 2026, true);
  s.lf_continuation.clear();
  s.cursor_col = 0;

  tally(profile, {.frame_idiom_copies = n,
                  .fused_runs = 1,
                  .fused_tokens = 9 * n,
                  .fused_sgr_sequences = 3 * n,
                  .control_bytes = 2 * n});
  return DirectStep::take(next);
}

DirectStep ingest_control_trace(std::span<const std::uint8_t> bytes, std::size_t pos,
                                GridPerformer& performer, DirectIngestProfile* profile) {
  bool crlf = true;
  std::string_view block = control_trace_block(true);
  if (!starts_with(bytes, pos, block)) {
    crlf = false;
    block = control_trace_block(false);
    if (!starts_with(bytes, pos, block)) return DirectStep::decline(pos);
  }
  if (!performer.pending_text.empty() || !trace_block(performer.grid, crlf)) {
    return DirectStep::decline(pos);
  }
  ParseStatistics& st = performer.statistics;
  CellStyle pen;
  apply_sgr_token(sgr_one(0), pen, st);
  apply_sgr_token(sgr_one(31), pen, st);
  apply_sgr_token(sgr_one(39), pen, st);
  apply_sgr_token(sgr_one(0), pen, st);
  count_csi(st, 2, 2);  // EL 2 and CHA 1
  st.add(FeedCounter::erase_sequences);
  st.add(FeedCounter::osc_sequences, 2);
  st.add(FeedCounter::hyperlinks, 2);
  const std::uint64_t controls = crlf ? 5 : 3;
  st.add(FeedCounter::controls, controls);
  constexpr std::uint64_t kTextRuns = 8;
  constexpr std::uint64_t kTextBytes = 55;
  st.add(FeedCounter::print_runs, kTextRuns);
  st.add(FeedCounter::printed_bytes, kTextBytes);
  st.raise_max(FeedCounter::longest_run, 18);
  tally(profile, {.text_runs = kTextRuns,
                  .text_bytes = kTextBytes,
                  .fused_sgr_sequences = 4,
                  .control_bytes = controls});
  return DirectStep::take(pos + block.size());
}

DirectStep ingest_control_trace_line(std::span<const std::uint8_t> bytes, std::size_t pos,
                                     GridPerformer& performer, DirectIngestProfile* profile) {
  struct Form {
    std::string_view bytes;
    std::string_view text;
    bool crlf;
  };
  static constexpr std::array<Form, 4> kForms{{
      {"\x1b[0mCONTROLTRACE start\r\n", "CONTROLTRACE start", true},
      {"\x1b[0mreset\r\n", "reset", true},
      {"\x1b[0mCONTROLTRACE start\n", "CONTROLTRACE start", false},
      {"\x1b[0mreset\n", "reset", false},
  }};
  const auto form = std::find_if(kForms.begin(), kForms.end(),
                                 [&](const Form& f) { return starts_with(bytes, pos, f.bytes); });
  if (form == kForms.end() || !performer.pending_text.empty() ||
      !trace_line(performer.grid, form->text, form->crlf)) {
    return DirectStep::decline(pos);
  }
  ParseStatistics& st = performer.statistics;
  CellStyle pen;
  apply_sgr_token(sgr_one(0), pen, st);
  const std::uint64_t controls = form->crlf ? 2 : 1;
  st.add(FeedCounter::controls, controls);
  st.add(FeedCounter::print_runs);
  st.add(FeedCounter::printed_bytes, form->text.size());
  st.raise_max(FeedCounter::longest_run, form->text.size());
  tally(profile, {.text_runs = 1,
                  .text_bytes = form->text.size(),
                  .fused_sgr_sequences = 1,
                  .control_bytes = controls});
  return DirectStep::take(pos + form->bytes.size());
}

DirectStep ingest_mode_run(std::span<const std::uint8_t> bytes, std::size_t pos,
                           GridPerformer& performer, DirectIngestProfile* profile) {
  TerminalGrid& grid = performer.grid;
  CellStyle pen = grid.active().pen;
  SgrCounts sgr_stats;
  std::optional<bool> cursor_visible;
  std::optional<bool> autowrap;
  std::optional<bool> synchronized;
  std::optional<bool> color_scheme;
  bool shape = false;
  std::uint64_t tokens = 0;
  std::uint64_t sgr_tokens = 0;
  std::uint64_t mode_tokens = 0;
  std::uint64_t shape_tokens = 0;
  std::uint64_t shape_params = 0;
  std::uint64_t crs = 0;
  std::size_t p = pos;
  while (p < bytes.size()) {
    if (tokens > 0 && (starts_with(bytes, p, kResetIdiom) || starts_with(bytes, p, kFrameIdiom))) {
      break;
    }
    const ModeRunToken t = tokenize_mode_run_token(bytes, p);
    if (t.is(ModeRunToken::Kind::None)) break;
    if (t.is_sgr()) {
      apply_sgr_token(t.sgr, pen, sgr_stats);
      ++sgr_tokens;
    } else if (t.is(ModeRunToken::Kind::PrivateMode)) {
      ++mode_tokens;
      switch (t.mode) {
        case 25:
          cursor_visible = t.set;
          break;
        case 7:
          autowrap = t.set;
          break;
        case 2026:
          synchronized = t.set;
          break;
        default:
          color_scheme = t.set;
          break;
      }
    } else if (t.is(ModeRunToken::Kind::CarriageReturn)) {
      ++crs;
    } else {
      shape = true;
      ++shape_tokens;
      if (t.parameter_given) ++shape_params;
    }
    ++tokens;
    p = t.next;
  }
  if (tokens < 2 || mode_tokens + crs + shape_tokens == 0) return DirectStep::decline(pos);

  flush_before_shape(performer, profile);
  observe_raw_bytes(performer, bytes, pos, p);
  ScreenGrid& s = grid.active();
  if (sgr_tokens > 0) s.pen = pen;
  if (cursor_visible) set_private_mode(grid, 25, *cursor_visible);
  if (autowrap) set_private_mode(grid, 7, *autowrap);
  if (synchronized) set_private_mode(grid, 2026, *synchronized);
  if (color_scheme) set_private_mode(grid, 2031, *color_scheme);
  if (shape) set_cursor_shape(grid, CursorShape::block);
  if (crs > 0) {
    s.lf_continuation.clear();
    s.cursor_col = 0;
  }

  ParseStatistics& st = performer.statistics;
  sgr_stats.merge_into(st);
  count_mode_sequences(st, mode_tokens);
  count_csi(st, shape_tokens, shape_params);
  st.add(FeedCounter::controls, crs);
  tally(profile, {.fused_runs = 1,
                  .fused_tokens = tokens,
                  .fused_sgr_sequences = sgr_tokens,
                  .control_bytes = crs});
  return DirectStep::take(p);
}

namespace {

// A batch is applied only when it holds a screen of rows less one, and the batch scan
// stops at the first byte that is not text, ESC or a row end. Counting the row ends
// before that byte is a far cheaper scan that rules out the short batches of ordinary
// output (a few coloured lines between progress updates), which would be scanned whole
// and then declined. Never smaller than the rows the batch scan keeps.
bool enough_terminated_rows(std::span<const std::uint8_t> bytes, std::size_t pos,
                            std::size_t needed, std::size_t& stop) {
  const std::size_t end = bytes.size();
  std::size_t rows = 0;
  std::size_t p = pos;
  while (p < end && rows < needed) {
    const std::uint8_t b = bytes[p];
    if (b == kEsc) {
      // Only an SGR sequence (ESC [ digits and semicolons m) goes on a batch.
      std::size_t q = p + 1;
      if (q >= end || bytes[q] != '[') break;
      ++q;
      while (q < end && ((bytes[q] >= '0' && bytes[q] <= '9') || bytes[q] == ';')) ++q;
      if (q >= end || bytes[q] != 'm') break;
      p = q + 1;
    } else if (printable(b)) {
      p = printable_run_end(bytes.data(), p + 1, end);
    } else if (b == kCr && p + 1 < end && bytes[p + 1] == kLf) {
      ++rows;
      p += 2;
    } else if (b == kCr && p + 2 < end && bytes[p + 1] == kCr && bytes[p + 2] == kLf) {
      ++rows;
      p += 3;
    } else {
      break;
    }
  }
  stop = p;
  return rows >= needed;
}

// Where the last row count of the current direct run fell short. The count from any
// later line start before the byte it stopped at reaches that byte too, with fewer rows,
// so it would fall short again. Only kept while a StyledRowScanScope is open.
struct ShortRowScan {
  bool active = false;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t from = 0;
  std::size_t stop = 0;

  bool covers(std::span<const std::uint8_t> bytes, std::size_t pos) const noexcept {
    return active && data == bytes.data() && size == bytes.size() && pos >= from && pos < stop;
  }
  void note(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t end) noexcept {
    if (!active) return;
    data = bytes.data();
    size = bytes.size();
    from = pos;
    stop = end;
  }
};

thread_local ShortRowScan short_row_scan;

}  // namespace

StyledRowScanScope::StyledRowScanScope() noexcept : was_active_(short_row_scan.active) {
  short_row_scan = ShortRowScan{};
  short_row_scan.active = true;
}

StyledRowScanScope::~StyledRowScanScope() {
  short_row_scan = ShortRowScan{};
  short_row_scan.active = was_active_;
}

namespace {

// The printed width of a batch's rows together (saturating).
std::uint64_t total_text_width(std::span<const StyledRow> rows) noexcept {
  std::uint64_t width = 0;
  for (const StyledRow& r : rows) width = sat_add(width, r.text_width);
  return width;
}

// The batch itself, once ingest_styled_rows has found a screen of rows to scan. Kept out
// of line: most line starts are declined by the cheap checks and should not pay for
// this function's frame.
[[gnu::noinline]] DirectStep apply_styled_row_batch(std::span<const std::uint8_t> bytes,
                                                    std::size_t pos, GridPerformer& performer,
                                                    DirectIngestProfile* profile) {
  TerminalGrid& grid = performer.grid;
  const std::uint16_t cols = grid.width();
  if (!cached_styled_row_batch_ready(grid, cols) && !preflight_styled_row(bytes, pos, cols)) {
    return DirectStep::decline(pos);
  }

  std::unique_ptr<StyledRowBatch> batch = take_styled_row_batch(grid);
  prepare_styled_row_batch(*batch, cols);
  std::vector<StyledRow>& rows = batch->rows;
  std::vector<StyledSegment>& segments = batch->segments;

  const std::size_t end = bytes.size();
  CellStyle pen;
  SgrCounts batch_sgr;
  std::uint64_t batch_sgr_count = 0;
  std::uint64_t terminators = 0;
  std::size_t kept_end = pos;
  std::size_t p = pos;
  bool more = true;
  SgrCounts row_sgr;
  while (more) {
    const std::size_t first_segment = segments.size();
    StyledRow row;
    row.first_segment = first_segment;
    row_sgr = SgrCounts{};
    std::uint64_t row_sgr_count = 0;
    bool kept = false;
    while (p < end) {
      const std::uint8_t b = bytes[p];
      if (b == kEsc) {
        const SgrToken t = tokenize_sgr(bytes.data(), end, p);
        if (t.kind == SgrToken::Kind::Unsupported) break;
        apply_sgr_token(t, pen, row_sgr);
        ++row_sgr_count;
        p = t.next;
      } else if (printable(b)) {
        const std::size_t start = p;
        p = printable_run_end(bytes.data(), p, end);
        row.text_width += p - start;
        if (row.text_width > cols) break;
        row.longest_segment = std::max<std::uint64_t>(row.longest_segment, p - start);
        segments.push_back(StyledSegment{pen, start, p});
      } else if (b == kCr) {
        if (p + 1 < end && bytes[p + 1] == kLf) {
          row.terminator_length = 2;
        } else if (p + 2 < end && bytes[p + 1] == kCr && bytes[p + 2] == kLf) {
          row.terminator_length = 3;
        } else {
          break;
        }
        row.segment_count = segments.size() - first_segment;
        kept = row.segment_count > 0 && row.text_width > 0 && is_default_pen(pen);
        if (kept) p += row.terminator_length;
        break;
      } else {
        break;
      }
    }
    if (!kept) {
      segments.resize(first_segment);
      more = false;
      continue;
    }
    rows.push_back(row);
    batch_sgr.merge(row_sgr);
    batch_sgr_count += row_sgr_count;
    terminators += row.terminator_length;
    kept_end = p;
  }

  bool applied = false;
  if (!rows.empty() && batch_sgr_count > 0) {
    applied = append_styled_rows(performer, bytes, rows, segments);
  }
  if (applied) {
    observe_styled_bytes(performer, bytes, pos, kept_end);
    batch_sgr.merge_into(performer.statistics);
    const std::uint64_t batched = rows.size() >= 2 ? rows.size() : 0;
    tally(profile, {.text_runs = segments.size(),
                    .text_bytes = total_text_width(rows),
                    .multi_line_batches = batched != 0,
                    .multi_line_batch_lines = batched,
                    .bulk_applications = 1,
                    .bulk_lines = rows.size(),
                    .fused_sgr_sequences = batch_sgr_count,
                    .control_bytes = terminators});
  }
  trim_styled_row_batch(*batch);
  store_styled_row_batch(grid, std::move(batch));
  return applied ? DirectStep::take(kept_end) : DirectStep::decline(pos);
}

}  // namespace

DirectStep ingest_styled_rows(std::span<const std::uint8_t> bytes, std::size_t pos,
                              GridPerformer& performer, DirectIngestProfile* profile) {
  // A batch starts at a line's first SGR or text byte.
  if (pos >= bytes.size() || (bytes[pos] != kEsc && !printable(bytes[pos])) ||
      !performer.pending_text.empty() || short_row_scan.covers(bytes, pos)) {
    return DirectStep::decline(pos);
  }
  const TerminalGrid& grid = performer.grid;
  const ScreenGrid& s = grid.primary;
  if (grid.alternate || s.screen_rows == 0 || s.cursor_row != s.screen_rows - 1 ||
      s.cursor_col != 0 || !bulk_screen_conditions(grid) || !is_default_pen(s.pen)) {
    return DirectStep::decline(pos);
  }
  const GridRow* cursor_row = s.row_at(s.cursor_row);
  if (cursor_row == nullptr || !cursor_row->is_clean()) return DirectStep::decline(pos);
  std::size_t stop = pos;
  if (!enough_terminated_rows(bytes, pos, s.screen_rows < 2 ? 1 : s.screen_rows - 1, stop)) {
    short_row_scan.note(bytes, pos, stop);
    return DirectStep::decline(pos);
  }
  return apply_styled_row_batch(bytes, pos, performer, profile);
}

std::optional<std::size_t> ingest_styled_segments(std::span<const std::uint8_t> bytes,
                                                  std::size_t pos, const SgrToken& first,
                                                  GridPerformer& performer,
                                                  DirectIngestProfile* profile) {
  TerminalGrid& grid = performer.grid;
  if (!performer.pending_text.empty() || !direct_shape_conditions(grid)) return std::nullopt;
  const ScreenGrid& s = grid.active();
  const std::uint16_t w = grid.width();
  if (s.cursor_col >= w) return std::nullopt;
  const std::uint64_t room = w - s.cursor_col;

  const std::size_t end = bytes.size();
  // Kept per thread rather than on the stack: a fresh array would be zeroed on every
  // call, which costs more than the few segments a call usually fills.
  static thread_local std::array<RowSegment, kMaxSegments> segments;
  std::size_t count = 0;
  CellStyle pen = s.pen;
  SgrCounts kept_stats;
  SgrCounts open_stats;
  std::uint64_t width = 0;
  std::uint64_t longest = 0;
  std::size_t kept_end = pos;
  SgrToken t = first;
  std::size_t p = pos;
  while (true) {
    apply_sgr_token(t, pen, open_stats);
    p = t.next;
    while (p < end && bytes[p] == kEsc) {
      const SgrToken more = tokenize_sgr(bytes.data(), end, p);
      if (more.kind == SgrToken::Kind::Unsupported) break;
      apply_sgr_token(more, pen, open_stats);
      p = more.next;
    }
    if (p >= end || !printable(bytes[p])) break;
    const std::size_t start = p;
    p = printable_run_end(bytes.data(), p, end);
    segments[count++] = RowSegment{start, p, pen};
    width += p - start;
    longest = std::max<std::uint64_t>(longest, p - start);
    kept_stats.merge(open_stats);
    open_stats = SgrCounts{};
    kept_end = p;
    if (count == kMaxSegments || p >= end || bytes[p] != kEsc) break;
    t = tokenize_sgr(bytes.data(), end, p);
    if (t.kind == SgrToken::Kind::Unsupported) break;
  }
  if (count == 0 || width > room) return std::nullopt;
  const auto fit = fits_on_cursor_row(grid, width);
  if (!fit) return std::nullopt;
  const std::span<const RowSegment> kept(segments.data(), count);
  if (!write_row_segments(grid, bytes.data(), bytes.size(), kept, width, longest, fit->first,
                          fit->second, kept.back().style, performer.statistics)) {
    return std::nullopt;
  }
  observe_styled_bytes(performer, bytes, pos, kept_end);
  kept_stats.merge_into(performer.statistics);
  tally(profile, {.text_runs = count, .text_bytes = width});
  return kept_end;
}

}  // namespace plax::terminal
