#include "process/terminal_patch_stream/incremental_publish.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "process/terminal_patch_stream/frame_row_ops.hpp"
#include "process/terminal_patch_stream/screen_row_diff.hpp"
#include "process/terminal_patch_stream/viewer_catch_up.hpp"

namespace plax::terminal {

namespace {

constexpr std::size_t kMaxU16 = std::numeric_limits<std::uint16_t>::max();

std::uint16_t saturate16(std::size_t v) noexcept {
  return static_cast<std::uint16_t>(std::min(v, kMaxU16));
}

std::uint64_t saturating_next(std::uint64_t seq) noexcept {
  return seq == std::numeric_limits<std::uint64_t>::max() ? seq : seq + 1;
}

bool declines(const TerminalPatchStream& stream, const GridScreenView& screen) {
  if (!stream.baseline || stream.buffered_screen || stream.pending_history_change ||
      stream.force_reset_on_next_publish || stream.force_snapshot_pending) {
    return true;
  }
  if (screen.modes.synchronized_output_mode) return true;
  const TerminalScreenState& base = *stream.baseline;
  if (base.terminal_id != screen.terminal_id || base.run_epoch != screen.run_epoch ||
      base.history_generation != screen.history_generation || base.cols != screen.cols ||
      base.rows != screen.rows || base.frame_rows.size() != screen.grid_rows.size() ||
      base.buffer_kind != screen.buffer_kind) {
    return true;
  }
  return screen.screen_sequence != saturating_next(base.screen_sequence);
}

// The old rows against the grid's rows, with the fingerprints of both.
struct RowPair {
  std::span<const FrameRow> old_rows;
  std::span<const std::uint64_t> old_fingerprints;
  std::span<const RenderedRow> new_rows;
  std::span<const std::uint64_t> new_fingerprints;

  // Fingerprints first (a row with one and a row without differ), then the runs.
  bool equal_at(std::size_t i, std::size_t j) const {
    const bool a_has = i < old_fingerprints.size();
    const bool b_has = j < new_fingerprints.size();
    if (a_has != b_has || (a_has && old_fingerprints[i] != new_fingerprints[j])) return false;
    return frame_row_matches_grid_row(old_rows[i], new_rows[j]);
  }
  bool slices_equal(std::size_t a_from, std::size_t b_from, std::size_t count) const {
    for (std::size_t k = 0; k < count; ++k) {
      if (!equal_at(a_from + k, b_from + k)) return false;
    }
    return true;
  }
};

enum class Direction { up, down };

struct Shift {
  Direction direction = Direction::up;
  std::size_t k = 0;
};

std::optional<Shift> search_shift(const RowPair& rows, std::size_t p, std::size_t n) {
  const auto old_block = rows.old_fingerprints.subspan(p, n);
  const auto new_block = rows.new_fingerprints.subspan(p, n);
  const std::vector<std::size_t> up = scroll_shift_candidates(new_block, old_block);
  const std::vector<std::size_t> down = scroll_shift_candidates(old_block, new_block);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < up.size() || j < down.size()) {
    if (i < up.size() && (j >= down.size() || up[i] <= down[j])) {
      const std::size_t k = up[i++];
      if (rows.slices_equal(p + k, p, n - k)) return Shift{Direction::up, k};
    } else {
      const std::size_t k = down[j++];
      if (rows.slices_equal(p, p + k, n - k)) return Shift{Direction::down, k};
    }
  }
  return std::nullopt;
}

// The bottom row of an accepted shift of the block starting at p, or none.
std::optional<std::size_t> shift_bottom(const TerminalScreenState& base,
                                        const GridScreenView& screen, std::size_t rows,
                                        std::size_t p, std::size_t s) {
  if (s == 0) return rows - 1;
  const TerminalViewportState& v = screen.viewport;
  if (base.viewport != v || v.scroll_region_top > v.scroll_region_bottom ||
      v.scroll_region_bottom >= rows) {
    return std::nullopt;
  }
  const std::size_t b = rows - s - 1;
  if (v.scroll_region_top <= p && p <= v.scroll_region_bottom && b == v.scroll_region_bottom) {
    return b;
  }
  // A region reaching the last row whose last row stayed blank: the shift stops above it.
  if (s == 1 && v.scroll_region_bottom == rows - 1 &&
      runs_are_blank(screen.grid_rows[rows - 1].runs, screen.grid_rows[rows - 1].wrapped) &&
      p + 2 <= rows) {
    return rows - 2;
  }
  return std::nullopt;
}

FrameOp replace_row(std::size_t r, const RenderedRow& grid_row) {
  return frame_op::ReplaceRow{saturate16(r), std::make_shared<const RenderedRow>(grid_row),
                              grid_row.wrapped};
}

FrameOp changed_row(std::size_t r, const FrameRow& old_row, const RenderedRow& grid_row) {
  if (auto cells = replace_cells_for_single_run(r, old_row, grid_row)) return std::move(*cells);
  return replace_row(r, grid_row);
}

bool marked(const RowBitSet* trusted, std::size_t r) { return !trusted || trusted->test(r); }

void repaint_rows(std::vector<FrameOp>& ops, const RowPair& rows, std::size_t p, std::size_t n,
                  const RowBitSet* trusted) {
  for (std::size_t r = p; r < p + n; ++r) {
    if (!marked(trusted, r)) continue;
    const RenderedRow& now = rows.new_rows[r];
    if (r >= rows.old_rows.size() || r >= rows.old_fingerprints.size() ||
        r >= rows.new_fingerprints.size()) {
      ops.push_back(replace_row(r, now));
      continue;
    }
    const FrameRow& old = rows.old_rows[r];
    const auto old_runs = row_runs(old.row);
    if (rows.old_fingerprints[r] == rows.new_fingerprints[r] && old.wrapped == now.wrapped &&
        old_runs.size() == 1 && now.runs.size() == 1 && cell_run_equal(old_runs[0], now.runs[0])) {
      continue;
    }
    ops.push_back(changed_row(r, old, now));
  }
}

void diff_dirty_rows(std::vector<FrameOp>& ops, std::size_t p, std::span<const FrameRow> old_rows,
                     std::span<const std::uint64_t> old_fingerprints,
                     std::span<const RenderedRow> new_rows,
                     std::span<const std::uint64_t> new_fingerprints, const RowBitSet* trusted) {
  const std::size_t length = std::max(old_rows.size(), new_rows.size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t r = p + i;
    if (i >= new_rows.size()) continue;
    if (i >= old_rows.size()) {
      ops.push_back(replace_row(r, new_rows[i]));
      continue;
    }
    if (!marked(trusted, r)) continue;
    const bool old_has = i < old_fingerprints.size();
    const bool new_has = i < new_fingerprints.size();
    const bool fingerprints_agree =
        old_has == new_has && (!old_has || old_fingerprints[i] == new_fingerprints[i]);
    if (fingerprints_agree && frame_row_matches_grid_row(old_rows[i], new_rows[i])) continue;
    ops.push_back(changed_row(r, old_rows[i], new_rows[i]));
  }
}

// Whether every row the set leaves unmarked is still the baseline's.
bool dirty_rows_trusted(const RowBitSet* dirty, std::span<const FrameRow> old_rows,
                        std::span<const RenderedRow> new_rows) {
  if (dirty == nullptr || old_rows.size() != new_rows.size()) return false;
  if (dirty->capacity() < new_rows.size()) return false;
  for (std::size_t r = 0; r < new_rows.size(); ++r) {
    if (dirty->test(r)) continue;
    if (!frame_row_matches_grid_row(old_rows[r], new_rows[r])) return false;
  }
  return true;
}

std::vector<std::uint64_t> new_fingerprints(const TerminalScreenState& base,
                                            std::span<const RenderedRow> rows,
                                            const RowBitSet* trusted) {
  if (trusted && base.row_digests.size() == rows.size()) {
    std::vector<std::uint64_t> fps = base.row_digests;
    RowBitSet marks = *trusted;
    marks.drain([&](std::size_t r) {
      if (r < fps.size()) fps[r] = rendered_row_digest(rows[r]);
    });
    return fps;
  }
  std::vector<std::uint64_t> fps;
  fps.reserve(rows.size());
  for (const RenderedRow& row : rows) fps.push_back(rendered_row_digest(row));
  return fps;
}

void row_operations(std::vector<FrameOp>& ops, const TerminalScreenState& base,
                    const GridScreenView& screen, const RowPair& rows, const RowBitSet* trusted) {
  const std::size_t count = rows.new_rows.size();
  const std::size_t prefix_limit =
      std::min({count, rows.old_fingerprints.size(), rows.new_fingerprints.size()});
  std::size_t p = 0;
  while (p < prefix_limit && rows.equal_at(p, p)) ++p;
  std::size_t s = 0;
  while (s < count - p && rows.equal_at(count - 1 - s, count - 1 - s)) ++s;
  const std::size_t n = count - p - s;
  if (n == 0) return;

  const bool fingerprints_cover =
      rows.old_fingerprints.size() >= p + n && rows.new_fingerprints.size() >= p + n;
  const bool shifts_possible = n >= 2 && fingerprints_cover;
  std::optional<Shift> shift;
  if (shifts_possible) {
    if (rows.slices_equal(p + 1, p, n - 1)) {
      shift = Shift{Direction::up, 1};
    } else if (rows.slices_equal(p, p + 1, n - 1)) {
      shift = Shift{Direction::down, 1};
    }
  }
  if (!shift) {
    const bool both_alt = base.buffer_kind == TerminalBufferKind::alt &&
                          screen.buffer_kind == TerminalBufferKind::alt;
    const bool repaint = count >= kRepaintGateMinRows && n * 4 >= count * 3 &&
                         (both_alt || base.history_anchor_line_id == screen.history_anchor_line_id);
    if (repaint) {
      repaint_rows(ops, rows, p, n, trusted);
      return;
    }
    if (shifts_possible) shift = search_shift(rows, p, n);
  }
  if (shift) {
    if (const auto bottom = shift_bottom(base, screen, count, p, s)) {
      const std::size_t b = *bottom;
      const std::size_t k = shift->k;
      if (shift->direction == Direction::up) {
        ops.push_back(frame_op::DeleteRows{saturate16(p), saturate16(b), saturate16(k)});
        for (std::size_t r = b + 1 - k; r <= b; ++r)
          ops.push_back(replace_row(r, rows.new_rows[r]));
      } else {
        ops.push_back(frame_op::InsertRows{saturate16(p), saturate16(b), saturate16(k)});
        for (std::size_t r = p; r < p + k; ++r) ops.push_back(replace_row(r, rows.new_rows[r]));
      }
      return;
    }
  }
  const auto fps_at = [](std::span<const std::uint64_t> fps, std::size_t from, std::size_t len) {
    if (from >= fps.size()) return std::span<const std::uint64_t>{};
    return fps.subspan(from, std::min(len, fps.size() - from));
  };
  diff_dirty_rows(ops, p, rows.old_rows.subspan(p, n), fps_at(rows.old_fingerprints, p, n),
                  rows.new_rows.subspan(p, n), fps_at(rows.new_fingerprints, p, n), trusted);
}

void state_operations(std::vector<FrameOp>& ops, const TerminalScreenState& base,
                      const GridScreenView& screen) {
  if (screen.cursor != base.cursor) ops.emplace_back(frame_op::SetCursor{screen.cursor});
  TerminalModes modes = screen.modes;
  modes.synchronized_output_mode = false;
  if (modes != base.modes) ops.emplace_back(frame_op::SetModes{modes});
  if (screen.viewport != base.viewport) {
    ops.emplace_back(frame_op::SetViewportState{screen.viewport});
  }
  if (screen.history_anchor_line_id != base.history_anchor_line_id) {
    ops.emplace_back(frame_op::SetHistoryAnchor{screen.history_anchor_line_id});
  }
}

const FrameRow& blank_row() {
  static const FrameRow blank{std::make_shared<const RenderedRow>(), false};
  return blank;
}

void replace_cells_in_slot(FrameRow& slot, const frame_op::ReplaceCells& op) {
  auto cells = explode_cell_runs(row_runs(slot.row));
  auto edit = explode_cell_runs(row_runs(op.cells));
  if (!cells || !edit) return;
  const std::size_t start = op.start_col;
  if (start + edit->size() > cells->size()) return;
  std::move(edit->begin(), edit->end(), cells->begin() + static_cast<std::ptrdiff_t>(start));
  slot.row = std::make_shared<const RenderedRow>(RenderedRow{pack_cell_runs(*cells), slot.wrapped});
}

}  // namespace

bool frame_row_matches_grid_row(const FrameRow& old_row, const RenderedRow& grid_row) noexcept {
  if (old_row.wrapped != grid_row.wrapped) return false;
  const auto runs = row_runs(old_row.row);
  return std::equal(runs.begin(), runs.end(), grid_row.runs.begin(), grid_row.runs.end(),
                    cell_run_equal);
}

std::optional<FrameOp> replace_cells_for_single_run(std::size_t row, const FrameRow& old_row,
                                                    const RenderedRow& grid_row) {
  const auto old_runs = row_runs(old_row.row);
  if (old_row.wrapped != grid_row.wrapped || old_runs.size() != 1 || grid_row.runs.size() != 1) {
    return std::nullopt;
  }
  const LineRun& a = old_runs[0];
  const LineRun& b = grid_row.runs[0];
  if (a.style != b.style || a.link != b.link || a.width != b.width) return std::nullopt;
  const std::size_t length = a.text.size();
  if (!text_is_ascii(a.text) || !text_is_ascii(b.text) || a.width != length ||
      b.text.size() != length) {
    return std::nullopt;
  }
  std::size_t p = 0;
  while (p < length && a.text[p] == b.text[p]) ++p;
  const std::size_t q = common_byte_suffix(std::string_view(a.text).substr(p),
                                           std::string_view(b.text).substr(p), length - p);
  if (p + q >= length || length - p - q > kReplaceCellsMaxColumns || row > kMaxU16 || p > kMaxU16) {
    return std::nullopt;
  }
  const std::size_t m = length - p - q;
  std::vector<LineRun> runs;
  runs.push_back(LineRun{b.text.substr(p, m), b.link, b.style, saturate16(m)});
  return frame_op::ReplaceCells{
      saturate16(row), saturate16(p),
      std::make_shared<const RenderedRow>(RenderedRow{std::move(runs), false})};
}

void shift_rows_in_region(std::vector<FrameRow>& rows, std::vector<std::uint64_t>& fingerprints,
                          std::size_t row, std::size_t bottom_row, std::size_t delete_count,
                          std::size_t insert_count) {
  const std::size_t length = rows.size();
  if (length == 0 || row >= length) return;
  const std::size_t e = std::clamp(bottom_row, row, length - 1);
  const std::size_t f = e - row + 1;
  const std::size_t d = std::min(delete_count, f);
  const std::size_t i = std::min(insert_count, f);
  const std::uint64_t blank_fingerprint = row_digest(blank_row());
  const bool shift_fingerprints = fingerprints.size() == length;

  std::vector<FrameRow> region(i, blank_row());
  std::vector<std::uint64_t> region_fps(i, blank_fingerprint);
  for (std::size_t k = row + d; k <= e && region.size() < f; ++k) {
    region.push_back(std::move(rows[k]));
    if (shift_fingerprints) region_fps.push_back(fingerprints[k]);
  }
  region.resize(f, blank_row());
  region_fps.resize(f, blank_fingerprint);
  std::move(region.begin(), region.end(), rows.begin() + static_cast<std::ptrdiff_t>(row));
  if (shift_fingerprints) {
    std::copy(region_fps.begin(), region_fps.end(),
              fingerprints.begin() + static_cast<std::ptrdiff_t>(row));
  }
}

void apply_frame_ops_to_rows(std::vector<FrameRow>& rows, std::vector<std::uint64_t>& fingerprints,
                             std::span<const FrameOp> ops) {
  for (const FrameOp& op : ops) {
    if (const auto* replace = std::get_if<frame_op::ReplaceRow>(&op)) {
      if (replace->row < rows.size())
        rows[replace->row] = FrameRow{replace->cells, replace->wrapped};
    } else if (const auto* cells = std::get_if<frame_op::ReplaceCells>(&op)) {
      if (cells->row < rows.size()) replace_cells_in_slot(rows[cells->row], *cells);
    } else if (const auto* del = std::get_if<frame_op::DeleteRows>(&op)) {
      shift_rows_in_region(rows, fingerprints, del->row, del->bottom_row, del->count, 0);
    } else if (const auto* ins = std::get_if<frame_op::InsertRows>(&op)) {
      shift_rows_in_region(rows, fingerprints, ins->row, ins->bottom_row, 0, ins->count);
    }
  }
}

std::expected<PatchStreamUpdate, IncrementalDeclined> publish_screen_state_incremental(
    TerminalPatchStream& stream, const GridScreenView& screen, TerminalHistoryChange change,
    const RowBitSet* dirty_rows) {
  if (declines(stream, screen)) return std::unexpected(IncrementalDeclined{std::move(change)});

  TerminalScreenState base = std::move(*stream.baseline);
  stream.baseline.reset();
  const RowBitSet* trusted =
      dirty_rows_trusted(dirty_rows, base.frame_rows, screen.grid_rows) ? dirty_rows : nullptr;
  std::vector<std::uint64_t> fingerprints = new_fingerprints(base, screen.grid_rows, trusted);

  std::vector<FrameOp> ops;
  const RowPair rows{base.frame_rows, base.row_digests, screen.grid_rows, fingerprints};
  row_operations(ops, base, screen, rows, trusted);
  state_operations(ops, base, screen);

  const std::uint64_t from = base.screen_sequence;
  const std::uint64_t to = screen.screen_sequence;
  const std::uint64_t run_epoch = screen.run_epoch;
  const std::uint64_t generation = screen.history_generation;

  TerminalScreenState next;
  next.history_anchor_line_id = screen.history_anchor_line_id;
  next.terminal_id = std::string(screen.terminal_id);
  next.frame_rows = std::move(base.frame_rows);
  // The old fingerprints follow the shifts only to keep the two lists aligned while the
  // operations apply; the new list is already the screen's.
  apply_frame_ops_to_rows(next.frame_rows, base.row_digests, ops);
  next.row_digests = std::move(fingerprints);
  next.title = screen.title;
  next.run_epoch = run_epoch;
  next.history_generation = generation;
  next.screen_sequence = to;
  next.viewport = screen.viewport;
  next.cursor = screen.cursor;
  next.modes = screen.modes;
  next.modes.synchronized_output_mode = false;
  next.cols = screen.cols;
  next.rows = screen.rows;
  next.buffer_kind = screen.buffer_kind;

  stream.terminal_id = next.terminal_id;
  stream.baseline = std::move(next);
  stream.buffered_screen.reset();
  stream.synchronized_output_began.reset();
  stream.detached_buffering_began.reset();
  stream.force_reset_on_next_publish = false;

  record_frame_patch(stream, RecordedFramePatch{std::move(ops), run_epoch, generation, from, to});
  record_history_delta(stream,
                       RecordedHistoryDelta{std::move(change), generation, run_epoch, from, to});

  PatchStreamUpdate update;
  update.published_run_epoch = run_epoch;
  update.published_screen_seq = to;
  deliver_to_viewers(stream, run_epoch, generation, to, update);
  return update;
}

}  // namespace plax::terminal
