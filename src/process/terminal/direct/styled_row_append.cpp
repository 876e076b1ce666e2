#include "process/terminal/direct/styled_row_append.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "common/control_bytes.hpp"
#include "process/terminal/direct/bulk_lines.hpp"
#include "process/terminal/direct/direct_step.hpp"
#include "process/terminal/direct/sgr_token.hpp"
#include "process/terminal/edit/line_feed.hpp"
#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/row_span_writes.hpp"

namespace plax::terminal {

namespace {

// Lines of up to this many segments are cheap to build and not worth a lookup.
constexpr std::uint64_t kInternMinSegments = 24;
constexpr std::size_t kInternMaxKeys = 256;
constexpr std::size_t kInternMinLines = 128;

/// Holder of the cached batch inside the grid.
struct StyledRowBatchSlot {
  std::unique_ptr<StyledRowBatch> batch;
};

bool printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

std::uint64_t style_bits(const CellStyle& s) {
  std::uint64_t v = (s.bold ? 1U : 0U) | (s.dim ? 2U : 0U) | (s.italic ? 4U : 0U) |
                    (s.underline ? 8U : 0U) | (s.inverse ? 16U : 0U) |
                    (s.strikethrough ? 32U : 0U) | (s.blink ? 64U : 0U) | (s.hidden ? 128U : 0U);
  auto colour = [](const TerminalColor& c) -> std::uint64_t {
    switch (c.tag) {
      case ColorTag::indexed:
        return 0x100U | c.p0;
      case ColorTag::rgb:
        return 0x2000000U | (static_cast<std::uint64_t>(c.p0) << 16) |
               (static_cast<std::uint64_t>(c.p1) << 8) | c.p2;
      default:
        return 0;
    }
  };
  return v | (colour(s.fg_color) << 8) | (colour(s.bg_color) << 34);
}

struct LineKey {
  std::uint64_t width = 0;
  std::uint64_t segments = 0;
  std::uint64_t longest = 0;
  CellStyle first_style;
  CellStyle last_style;
  std::uint8_t first_byte = 0;
  std::uint8_t last_byte = 0;

  friend bool operator==(const LineKey&, const LineKey&) = default;
};

struct LineKeyHash {
  std::size_t operator()(const LineKey& k) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&](std::uint64_t v) {
      h ^= v;
      h *= 0x100000001b3ULL;
      h ^= h >> 29;
    };
    mix(k.width);
    mix(k.segments);
    mix(k.longest);
    mix(style_bits(k.first_style));
    mix(style_bits(k.last_style));
    mix((static_cast<std::uint64_t>(k.first_byte) << 8) | k.last_byte);
    return static_cast<std::size_t>(h);
  }
};

struct InternCandidate {
  SharedCompactLine line;
  const StyledRow* row = nullptr;
};

using InternCache = std::unordered_map<LineKey, std::vector<InternCandidate>, LineKeyHash>;

LineKey key_of(std::span<const std::uint8_t> bytes, const StyledRow& row,
               std::span<const StyledSegment> segments) {
  const StyledSegment& first = segments[row.first_segment];
  const StyledSegment& last = segments[row.first_segment + row.segment_count - 1];
  LineKey k;
  k.width = row.text_width;
  k.segments = row.segment_count;
  k.longest = row.longest_segment;
  k.first_style = first.style;
  k.last_style = last.style;
  k.first_byte = first.end > first.start ? bytes[first.start] : 0;
  k.last_byte = last.end > last.start ? bytes[last.end - 1] : 0;
  return k;
}

bool same_row(std::span<const std::uint8_t> bytes, std::span<const StyledSegment> segments,
              const StyledRow& a, const StyledRow& b) {
  if (a.segment_count != b.segment_count) return false;
  for (std::uint64_t i = 0; i < a.segment_count; ++i) {
    const StyledSegment& x = segments[a.first_segment + i];
    const StyledSegment& y = segments[b.first_segment + i];
    if (!(x.style == y.style) || x.end - x.start != y.end - y.start ||
        !std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(x.start),
                    bytes.begin() + static_cast<std::ptrdiff_t>(x.end),
                    bytes.begin() + static_cast<std::ptrdiff_t>(y.start))) {
      return false;
    }
  }
  return true;
}

// The scroll-back line the row would leave behind had it been printed and scrolled off:
// built from the same cells so that its form and spans are exactly those of a retired row.
CompactLine line_of_row(std::span<const std::uint8_t> bytes, const StyledRow& row,
                        std::span<const StyledSegment> segments, std::vector<GridCell>& scratch) {
  const auto segs = segments.subspan(row.first_segment, row.segment_count);
  const bool plain = std::all_of(segs.begin(), segs.end(),
                                 [](const StyledSegment& s) { return s.style.is_default(); });
  if (plain) {
    std::string text;
    text.reserve(row.text_width);
    for (const StyledSegment& s : segs) {
      text.append(reinterpret_cast<const char*>(bytes.data()) + s.start, s.end - s.start);
    }
    return CompactLine{CompactLine::Ascii{std::move(text)}, false};
  }
  // The scratch cells are only ever plain inline characters (no text, link or wide
  // part), so a row overwrites the code and style of the cells it needs instead of
  // building each cell anew, which costs a zeroing store per cell.
  std::size_t n = 0;
  for (const StyledSegment& s : segs) n += s.end - s.start;
  if (scratch.size() < n) scratch.resize(n);
  std::size_t k = 0;
  for (const StyledSegment& s : segs) {
    for (std::uint64_t i = s.start; i < s.end; ++i, ++k) {
      GridCell& c = scratch[k];
      c.inline_char = true;
      c.inline_code = bytes[i];
      c.style = s.style;
    }
  }
  return encode_compact_line(std::span<const GridCell>(scratch.data(), n), false);
}

}  // namespace

bool is_default_pen(const CellStyle& style) noexcept { return style.is_default(); }

std::unique_ptr<StyledRowBatch> take_styled_row_batch(TerminalGrid& grid) {
  if (auto* slot = grid.extensions.find<StyledRowBatchSlot>(); slot != nullptr && slot->batch) {
    return std::move(slot->batch);
  }
  return std::make_unique<StyledRowBatch>();
}

void prepare_styled_row_batch(StyledRowBatch& batch, std::uint16_t cols) {
  batch.rows.clear();
  batch.segments.clear();
  batch.rows.reserve(StyledRowBatch::kMinRows);
  batch.segments.reserve(std::max<std::size_t>(cols, 1));
}

void trim_styled_row_batch(StyledRowBatch& batch) {
  batch.rows.clear();
  batch.segments.clear();
  if (batch.rows.capacity() > StyledRowBatch::kKeptRows) {
    std::vector<StyledRow> fresh;
    fresh.reserve(StyledRowBatch::kKeptRows);
    batch.rows.swap(fresh);
  }
  if (batch.segments.capacity() > StyledRowBatch::kKeptSegments) {
    std::vector<StyledSegment> fresh;
    fresh.reserve(StyledRowBatch::kKeptSegments);
    batch.segments.swap(fresh);
  }
}

void store_styled_row_batch(TerminalGrid& grid, std::unique_ptr<StyledRowBatch> batch) {
  grid.extensions.get_or_create<StyledRowBatchSlot>().batch = std::move(batch);
}

void drop_styled_row_batch(std::unique_ptr<StyledRowBatch> batch) noexcept { batch.reset(); }

bool cached_styled_row_batch_ready(TerminalGrid& grid, std::uint16_t cols) {
  const auto* slot = grid.extensions.find<StyledRowBatchSlot>();
  return slot != nullptr && slot->batch &&
         slot->batch->rows.capacity() >= StyledRowBatch::kMinRows &&
         slot->batch->segments.capacity() >= std::max<std::size_t>(cols, 1);
}

bool preflight_styled_row(std::span<const std::uint8_t> bytes, std::size_t pos,
                          std::uint16_t cols) {
  CellStyle pen;
  ParseStatistics scratch;
  std::uint64_t sgr_count = 0;
  std::uint64_t segment_count = 0;
  std::uint64_t width = 0;
  const std::size_t end = bytes.size();
  std::size_t p = pos;
  while (p < end) {
    const std::uint8_t b = bytes[p];
    if (b == kEsc) {
      const SgrToken t = tokenize_sgr(bytes.data(), end, p);
      if (t.kind == SgrToken::Kind::Unsupported) return false;
      apply_sgr_token(t, pen, scratch);
      ++sgr_count;
      p = t.next;
    } else if (printable(b)) {
      const std::size_t start = p;
      p = printable_run_end(bytes.data(), p, end);
      width = sat_add(width, p - start);
      if (width > cols) return false;
      ++segment_count;
    } else if (b == kCr) {
      const bool crlf = p + 1 < end && bytes[p + 1] == kLf;
      const bool crcrlf = p + 2 < end && bytes[p + 1] == kCr && bytes[p + 2] == kLf;
      if (!crlf && !crcrlf) return false;
      return sgr_count >= 1 && segment_count >= 1 && width >= 1 && is_default_pen(pen);
    } else {
      return false;
    }
  }
  return false;
}

bool append_styled_rows(GridPerformer& performer, std::span<const std::uint8_t> bytes,
                        std::span<const StyledRow> rows, std::span<const StyledSegment> segments) {
  TerminalGrid& grid = performer.grid;
  ScreenGrid& s = grid.primary;
  const std::uint16_t W = grid.width();
  const std::size_t n = rows.size();
  if (!performer.pending_text.empty() || n == 0) return false;
  for (const StyledRow& row : rows) {
    if (row.segment_count == 0 || row.first_segment > segments.size() ||
        segments.size() - row.first_segment < row.segment_count || row.text_width > W) {
      return false;
    }
  }
  for (const StyledSegment& seg : segments) {
    if (seg.start > seg.end || seg.end > bytes.size()) return false;
  }
  if (grid.alternate || s.screen_rows < 2) return false;
  const std::uint16_t R = s.screen_rows;
  if (n < static_cast<std::size_t>(R - 1)) return false;
  if (s.cursor_row != R - 1 || s.cursor_col != 0 || !bulk_screen_conditions(grid) ||
      !is_default_pen(s.pen)) {
    return false;
  }
  for (std::uint16_t r = 0; r < R; ++r) {
    if (s.row_at(r) == nullptr) return false;
  }
  if (!s.row_at(R - 1)->is_clean()) return false;

  discard_row_caches(s);
  const std::uint64_t cap = std::max<std::uint64_t>(performer.feed_history_cap, 1);
  std::uint64_t omit = n > cap ? n - cap : 0;

  for (std::uint16_t r = 0; r + 1 < R; ++r) {
    RetiredRow retired = retire_row(*s.row_at(r), W);
    s.row_work.add(retired_row_work(retired));
    if (retired.line) {
      push_history_line(s, std::make_shared<const CompactLine>(std::move(*retired.line)), omit);
    }
  }

  const std::size_t m = n - (R - 1);
  std::vector<GridCell> cell_scratch;
  std::optional<InternCache> cache;
  if (m >= kInternMinLines) {
    cache.emplace();
    cache->reserve(std::min(m, kInternMaxKeys));
  }
  for (std::size_t i = 0; i < m; ++i) {
    const StyledRow& row = rows[i];
    SharedCompactLine line;
    std::optional<LineKey> key;
    if (cache && row.segment_count >= kInternMinSegments) {
      key = key_of(bytes, row, segments);
      if (auto it = cache->find(*key); it != cache->end()) {
        for (const InternCandidate& c : it->second) {
          if (same_row(bytes, segments, *c.row, row)) {
            line = c.line;
            break;
          }
        }
      }
    }
    if (!line) {
      line = std::make_shared<const CompactLine>(line_of_row(bytes, row, segments, cell_scratch));
      if (key && (cache->contains(*key) || cache->size() < kInternMaxKeys)) {
        (*cache)[*key].push_back(InternCandidate{line, &row});
      }
    }
    s.row_work.add(retired_line_work(line.get(), false, row.text_width));
    push_history_line(s, std::move(line), omit);
  }

  std::vector<StyleSpanInput> spans;
  for (std::uint16_t r = 0; r + 1 < R; ++r) {
    const StyledRow& row = rows[m + r];
    spans.clear();
    for (std::uint64_t k = 0; k < row.segment_count; ++k) {
      const StyledSegment& seg = segments[row.first_segment + k];
      spans.push_back(StyleSpanInput{seg.style, seg.start, seg.end});
    }
    GridRow& target = *s.row_at(r);
    const bool reusable =
        target.lazily_blank && !target.wrapped && !target.wide_pad_col && target.cells.size() == W;
    if (reusable) {
      write_styled_spans(target, 0, bytes.data(), bytes.size(), spans, row.text_width);
    } else {
      GridRow fresh = GridRow::blank(W);
      write_styled_spans(fresh, 0, bytes.data(), bytes.size(), spans, row.text_width);
      target = std::move(fresh);
    }
  }

  add_row_work(s, reset_row(*s.row_at(R - 1), W, CellStyle{}));
  s.cursor_row = static_cast<std::uint16_t>(R - 1);
  s.cursor_col = 0;
  // A CR LF ending a line with text onto a blank row leaves a continuation of 0 columns.
  s.lf_continuation = LfContinuation::of_columns(0);
  s.pen = CellStyle{};

  const StyledRow& last_row = rows.back();
  const StyledSegment& last_seg = segments[last_row.first_segment + last_row.segment_count - 1];
  if (last_seg.end > last_seg.start) grid.last_printed = bytes[last_seg.end - 1];

  std::uint64_t segment_total = 0;
  std::uint64_t width_total = 0;
  std::uint64_t longest = 0;
  std::uint64_t terminators = 0;
  for (const StyledRow& row : rows) {
    segment_total = sat_add(segment_total, row.segment_count);
    width_total = sat_add(width_total, row.text_width);
    longest = std::max(longest, row.longest_segment);
    terminators = sat_add(terminators, row.terminator_length);
  }
  ParseStatistics& st = performer.statistics;
  st.add(FeedCounter::print_runs, segment_total);
  st.add(FeedCounter::printed_bytes, width_total);
  st.raise_max(FeedCounter::longest_run, longest);
  st.add(FeedCounter::controls, terminators);
  st.add(FeedCounter::bulk_path, segment_total);
  st.add(FeedCounter::bulk_row_writes, segment_total);
  st.add(FeedCounter::bulk_bytes_attempted, width_total);
  st.add(FeedCounter::bulk_bytes_written, width_total);
  return true;
}

}  // namespace plax::terminal
