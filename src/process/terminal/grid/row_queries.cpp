#include "process/terminal/grid/row_queries.hpp"

#include <algorithm>

#include "common/unicode_text.hpp"
#include "process/terminal/grid/render_cache.hpp"
#include "vt/siphash13.hpp"

namespace plax::terminal {

namespace {

template <typename Span>
std::vector<LineRun> runs_from_spans(const std::string& text, const std::vector<Span>& spans,
                                     bool with_links) {
  std::vector<LineRun> runs;
  runs.reserve(spans.size());
  for (const Span& span : spans) {
    const std::size_t start = span.start;
    const std::size_t end = start + span.length;
    // A damaged line must not abort a query under the output lock (that would poison
    // it for the process): a span with no text behind it is left out.
    if (end > text.size()) continue;
    LineRun run;
    std::string_view bytes(text.data() + start, span.length);
    if (text::is_valid_utf8(bytes)) run.text.assign(bytes);
    run.style = span.style;
    run.width = span.length;
    if constexpr (requires { span.link; }) {
      if (with_links) run.link = span.link;
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

/// The row-hash text buffer gives back what it grew beyond this (one very wide row).
constexpr std::size_t kRowTextRetainedCapacity = 4096;

// row_plain_text appending to `out`.
void append_row_plain_text(std::string& out, std::span<const GridCell> cells, std::uint16_t limit) {
  std::uint64_t reach = 0;
  std::size_t col = 0;
  while (col < limit && col < cells.size()) {
    const GridCell& cell = cells[col];
    if (cell.wide && col + 2 > limit) break;
    if (cell.has_content()) {
      const std::uint64_t c = std::min<std::uint64_t>(col, 0xFFFF);
      if (reach < c) out.append(c - reach, ' ');
      if (cell.inline_char && cell.inline_code < 0x80) {
        out.push_back(static_cast<char>(cell.inline_code));
      } else {
        cell.append_content(out);
      }
      reach = sat_add16(c, cell.wide ? 2 : 1);
    }
    col += cell.wide ? 2 : 1;
  }
}

std::uint64_t hash_row_text(bool wrapped, std::string_view text) {
  vt::SipHasher13 h;
  h.write_u8(wrapped ? 1 : 0);
  h.write(text);
  h.write_u8(0xFF);
  return h.finish();
}

RowHashCache build_row_hashes(const ScreenGrid& screen) {
  RowHashCache cache;
  cache.hashes.reserve(screen.row_map.size());
  for (std::uint64_t idx : screen.row_map) {
    if (idx < screen.rows.size()) cache.hashes.push_back(row_hash(screen.rows[idx]));
  }
  cache.dirty = RowBitSet::for_rows(screen.screen_rows);
  cache.history_len = screen.history_len();
  return cache;
}

}  // namespace

std::pair<std::vector<LineRun>, bool> expand_compact_line(const CompactLine& line) {
  struct Visitor {
    bool wrapped;
    std::vector<LineRun> operator()(const CompactLine::Ascii& f) const {
      if (f.text.empty()) return {};
      return {LineRun{f.text, std::nullopt, CellStyle{}, clamp16(f.text.size())}};
    }
    std::vector<LineRun> operator()(const CompactLine::StyledAscii& f) const {
      return runs_from_spans(f.text, f.spans, false);
    }
    std::vector<LineRun> operator()(const CompactLine::LinkedAscii& f) const {
      return runs_from_spans(f.text, f.spans, true);
    }
    std::vector<LineRun> operator()(const CompactLine::Runs& f) const { return f.runs; }
    std::vector<LineRun> operator()(const CompactLine::Cells& f) const {
      return render_uniform_row(f.cells, wrapped).runs;
    }
  };
  return {std::visit(Visitor{line.wrapped}, line.form), line.wrapped};
}

std::string row_plain_text(std::span<const GridCell> cells, std::uint16_t limit) {
  std::string out;
  append_row_plain_text(out, cells, limit);
  return out;
}

std::uint64_t row_hash(const GridRow& row) {
  std::uint64_t limit = std::min<std::uint64_t>({row.used_width, row.cells.size(), 0xFFFF});
  if (limit == 0 && row.wrapped) limit = 1;
  // Rows are hashed at every scroll: their text is built in one reused buffer.
  static thread_local std::string text;
  text.clear();
  if (text.capacity() > kRowTextRetainedCapacity) std::string().swap(text);
  if (!row.lazily_blank) {
    append_row_plain_text(text, row.cells, static_cast<std::uint16_t>(limit));
  }
  return hash_row_text(row.wrapped, text);
}

void refresh_row_hashes(ScreenGrid& screen) {
  auto taken = screen.row_hash_cache.take();
  RowHashCache* cache = taken.get();
  if (cache != nullptr && cache->history_len == screen.history_len() &&
      cache->hashes.size() == screen.screen_rows) {
    cache->last_marked.reset();
    cache->dirty.drain([&](std::size_t r) {
      if (r >= screen.row_map.size() || r >= cache->hashes.size()) return;
      const std::uint64_t idx = screen.row_map[r];
      if (idx < screen.rows.size()) cache->hashes[r] = row_hash(screen.rows[idx]);
    });
    return;
  }
  taken.emplace(build_row_hashes(screen));
}

std::uint64_t screen_hash(TerminalGrid& grid) {
  ScreenHashCache& cached = grid.screen_hash_cache;
  if (cached.valid && cached.update_count == grid.update_count) return cached.value;
  vt::SipHasher13 h;
  h.write_u8(grid.alternate ? 1 : 0);
  h.write_u64_le(grid.primary.history_len());
  h.write_u64_le(grid.primary.history_generation);
  ScreenGrid& screen = grid.active();
  refresh_row_hashes(screen);
  if (const RowHashCache* cache = screen.row_hash_cache.peek()) {
    h.write_u64_le(cache->hashes.size());
    for (std::uint64_t v : cache->hashes) h.write_u64_le(v);
  }
  cached = ScreenHashCache{true, grid.update_count, h.finish()};
  return cached.value;
}

std::string line_text_trimmed(std::span<const LineRun> runs) {
  std::string text;
  for (const LineRun& r : runs) text.append(r.text);
  text.resize(text::trim_white_space_end(text).size());
  return text;
}

std::vector<RenderedRow> screen_rows_snapshot(TerminalGrid& grid) {
  ScreenGrid& screen = grid.active();
  refresh_render_cache(screen);
  if (!screen.render_cache.present()) rebuild_render_cache(screen);
  const RenderCache* cache = screen.render_cache.peek();
  if (cache == nullptr) return {};
  return copy_rendered_rows(cache->rows);
}

std::vector<RenderedRow> copy_rendered_rows(std::span<const RenderedRow> rows) {
  return {rows.begin(), rows.end()};
}

ScreenGrid copy_screen_grid(const ScreenGrid& screen) {
  ScreenGrid copy(screen);
  copy.row_hash_cache.discard();
  copy.pending_lines.clear();
  copy.pending_new = 0;
  copy.omitted = 0;
  copy.invalidated = false;
  copy.invalidation_cause = GridInvalidationCause::none;
  return copy;
}

}  // namespace plax::terminal
