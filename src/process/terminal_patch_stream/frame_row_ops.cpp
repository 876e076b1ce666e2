#include "process/terminal_patch_stream/frame_row_ops.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "common/unicode_text.hpp"

namespace plax::terminal {

namespace {

constexpr std::size_t kMaxU16 = std::numeric_limits<std::uint16_t>::max();

std::uint16_t saturate16(std::size_t v) noexcept {
  return static_cast<std::uint16_t>(std::min(v, kMaxU16));
}

bool same_style_and_link(const LineRun& a, const LineRun& b) noexcept {
  return a.style == b.style && a.link == b.link;
}

SharedRenderedRow share_runs(std::vector<LineRun> runs) {
  return std::make_shared<const RenderedRow>(RenderedRow{std::move(runs), false});
}

FrameOp replace_cells_op(std::size_t row, std::size_t start_col, std::vector<LineRun> runs) {
  return frame_op::ReplaceCells{saturate16(row), saturate16(start_col),
                                share_runs(std::move(runs))};
}

// Appends `piece` to the last run when style and link agree, else as a new run.
void append_piece(std::vector<LineRun>& runs, LineRun piece) {
  if (!runs.empty() && same_style_and_link(runs.back(), piece)) {
    LineRun& last = runs.back();
    last.text += piece.text;
    last.width = saturate16(std::size_t{last.width} + piece.width);
    return;
  }
  runs.push_back(std::move(piece));
}

// One run on each side, equal style and link, ASCII text one byte per column.
std::optional<FrameOp> single_run_edit(std::size_t r, const LineRun& a, const LineRun& b,
                                       bool& applies) {
  applies = text_is_ascii(a.text) && text_is_ascii(b.text) && a.width == b.width;
  if (!applies) return std::nullopt;
  const std::size_t length = a.text.size();
  if (a.width != length || b.text.size() != length) return std::nullopt;
  std::size_t p = 0;
  while (p < length && a.text[p] == b.text[p]) ++p;
  const std::string_view tail_a = std::string_view(a.text).substr(p);
  const std::string_view tail_b = std::string_view(b.text).substr(p);
  const std::size_t q = common_byte_suffix(tail_a, tail_b, length - p);
  if (p + q >= length || length - p - q > kReplaceCellsMaxColumns || p > kMaxU16 || r > kMaxU16) {
    return std::nullopt;
  }
  LineRun piece{b.text.substr(p, length - p - q), b.link, b.style, saturate16(length - p - q)};
  std::vector<LineRun> runs;
  runs.push_back(std::move(piece));
  return replace_cells_op(r, p, std::move(runs));
}

// Walks the columns of a simple row (every run non-empty) one at a time, either way.
struct ColumnCursor {
  std::span<const LineRun> runs;
  std::size_t run = 0;
  std::size_t offset = 0;

  static ColumnCursor at_start(std::span<const LineRun> runs) { return {runs, 0, 0}; }
  static ColumnCursor at_end(std::span<const LineRun> runs) {
    return {runs, runs.size() - 1, std::size_t{runs.back().width} - 1};
  }
  const LineRun& current() const noexcept { return runs[run]; }
  char character() const noexcept {
    const LineRun& r = runs[run];
    return is_blank_run(r) ? ' ' : r.text[offset];
  }
  void forward() noexcept {
    if (++offset == runs[run].width) {
      ++run;
      offset = 0;
    }
  }
  void backward() noexcept {
    if (offset > 0) {
      --offset;
    } else if (run > 0) {
      --run;
      offset = std::size_t{runs[run].width} - 1;
    }
  }
};

// Compares the columns under two cursors; the style test is made once per pair of runs.
struct ColumnComparer {
  const LineRun* last_a = nullptr;
  const LineRun* last_b = nullptr;
  bool last_equal = false;

  bool equal(const ColumnCursor& a, const ColumnCursor& b) {
    if (a.character() != b.character()) return false;
    if (&a.current() != last_a || &b.current() != last_b) {
      last_a = &a.current();
      last_b = &b.current();
      last_equal = same_style_and_link(*last_a, *last_b);
    }
    return last_equal;
  }
};

std::optional<FrameOp> simple_row_edit(std::size_t r, std::span<const LineRun> old_runs,
                                       std::span<const LineRun> new_runs, std::uint64_t width) {
  if (width == 0) return std::nullopt;
  ColumnComparer comparer;
  ColumnCursor a = ColumnCursor::at_start(old_runs);
  ColumnCursor b = ColumnCursor::at_start(new_runs);
  std::size_t p = 0;
  while (p < width && comparer.equal(a, b)) {
    ++p;
    a.forward();
    b.forward();
  }
  std::size_t q = 0;
  if (p < width) {
    a = ColumnCursor::at_end(old_runs);
    b = ColumnCursor::at_end(new_runs);
    while (q < width - p && comparer.equal(a, b)) {
      ++q;
      a.backward();
      b.backward();
    }
  }
  if (p > kMaxU16 || r > kMaxU16 || p + q >= width || width - p - q > kReplaceCellsMaxColumns) {
    return std::nullopt;
  }
  std::vector<LineRun> pieces;
  const std::size_t end = width - q;
  std::size_t start = 0;
  for (const LineRun& run : new_runs) {
    const std::size_t run_end = start + run.width;
    const std::size_t from = std::max(start, p);
    const std::size_t to = std::min(run_end, end);
    if (from < to) {
      LineRun piece{{}, run.link, run.style, saturate16(to - from)};
      append_run_columns(piece.text, run, from - start, to - start);
      append_piece(pieces, std::move(piece));
    }
    start = run_end;
  }
  return replace_cells_op(r, p, std::move(pieces));
}

std::optional<FrameOp> cell_edit(std::size_t r, std::span<const LineRun> old_runs,
                                 std::span<const LineRun> new_runs) {
  const auto a = explode_cell_runs(old_runs);
  const auto b = explode_cell_runs(new_runs);
  if (!a || !b || a->size() != b->size()) return std::nullopt;
  const std::size_t count = a->size();
  std::size_t p = 0;
  while (p < count && cell_run_equal((*a)[p], (*b)[p])) ++p;
  std::size_t q = 0;
  while (q < count - p && cell_run_equal((*a)[count - 1 - q], (*b)[count - 1 - q])) ++q;
  if (p + q >= count) return std::nullopt;
  const std::size_t n = count - p - q;
  if (n > kReplaceCellsMaxColumns || r > kMaxU16 || p > kMaxU16) return std::nullopt;
  return replace_cells_op(r, p, pack_cell_runs(std::span(*b).subspan(p, n)));
}

// The operation for a row whose wrapped flags agree but whose runs differ.
FrameOp changed_row_op(std::size_t r, const FrameRow& old_row, const FrameRow& new_row) {
  const std::span<const LineRun> a = row_runs(old_row.row);
  const std::span<const LineRun> b = row_runs(new_row.row);
  if (a.size() == 1 && b.size() == 1 && same_style_and_link(a[0], b[0])) {
    bool applies = false;
    std::optional<FrameOp> op = single_run_edit(r, a[0], b[0], applies);
    if (applies) return op ? std::move(*op) : replace_row_op(r, new_row);
  }
  const std::optional<std::uint64_t> old_width = simple_row_width(a);
  const std::optional<std::uint64_t> new_width = simple_row_width(b);
  if (old_width && new_width) {
    if (*old_width != *new_width) return replace_row_op(r, new_row);
    std::optional<FrameOp> op = simple_row_edit(r, a, b, *new_width);
    return op ? std::move(*op) : replace_row_op(r, new_row);
  }
  std::optional<FrameOp> op = cell_edit(r, a, b);
  return op ? std::move(*op) : replace_row_op(r, new_row);
}

}  // namespace

std::span<const LineRun> row_runs(const SharedRenderedRow& row) noexcept {
  return row ? std::span<const LineRun>(row->runs) : std::span<const LineRun>();
}

bool run_lists_equal(const SharedRenderedRow& a, const SharedRenderedRow& b) noexcept {
  if (a == b) return true;
  const std::span<const LineRun> x = row_runs(a);
  const std::span<const LineRun> y = row_runs(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), cell_run_equal);
}

bool frame_rows_equal(const FrameRow& a, const FrameRow& b) noexcept {
  return a.wrapped == b.wrapped && run_lists_equal(a.row, b.row);
}

bool row_slices_equal(std::span<const FrameRow> a, std::span<const std::uint64_t> a_fingerprints,
                      std::span<const FrameRow> b, std::span<const std::uint64_t> b_fingerprints) {
  if (a.size() != b.size()) return false;
  const bool compare_fingerprints =
      a_fingerprints.size() == a.size() && b_fingerprints.size() == b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (compare_fingerprints && a_fingerprints[i] != b_fingerprints[i]) return false;
    if (!frame_rows_equal(a[i], b[i])) return false;
  }
  return true;
}

bool row_is_blank(const FrameRow& row) noexcept {
  return runs_are_blank(row_runs(row.row), row.wrapped);
}

bool runs_are_blank(std::span<const LineRun> runs, bool wrapped) noexcept {
  if (wrapped) return false;
  for (const LineRun& run : runs) {
    if (run.text.empty() || run.text.find_first_not_of(' ') != std::string::npos) return false;
  }
  return true;
}

std::vector<std::uint64_t> screen_row_fingerprints(const TerminalScreenState& screen) {
  return frame_row_digests(screen.frame_rows, screen.row_digests);
}

bool text_is_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t common_byte_suffix(std::string_view a, std::string_view b, std::size_t limit) noexcept {
  std::size_t n = 0;
  while (n < limit && n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) {
    ++n;
  }
  return n;
}

bool is_blank_run(const LineRun& run) noexcept { return run.text == " " && run.width >= 2; }

std::optional<std::uint64_t> simple_row_width(std::span<const LineRun> runs) noexcept {
  std::uint64_t total = 0;
  for (const LineRun& run : runs) {
    if (run.width == 0) return std::nullopt;
    const bool simple =
        is_blank_run(run) || (text_is_ascii(run.text) && run.text.size() == run.width);
    if (!simple) return std::nullopt;
    if (total > std::numeric_limits<std::uint64_t>::max() - run.width) return std::nullopt;
    total += run.width;
  }
  return total;
}

void append_run_columns(std::string& out, const LineRun& run, std::size_t from, std::size_t to) {
  if (is_blank_run(run)) {
    out.append(to - from, ' ');
  } else {
    out.append(run.text, from, to - from);
  }
}

std::optional<std::vector<LineRun>> explode_cell_runs(std::span<const LineRun> runs) {
  std::vector<LineRun> cells;
  std::uint64_t total = 0;
  for (const LineRun& run : runs) {
    if (run.width == 0) return std::nullopt;
    if (total > std::numeric_limits<std::uint64_t>::max() - run.width) return std::nullopt;
    total += run.width;
    if (is_blank_run(run)) {
      for (std::size_t c = 0; c < run.width; ++c)
        cells.push_back(LineRun{" ", run.link, run.style, 1});
      continue;
    }
    std::vector<LineRun> characters;
    for (std::size_t pos = 0; pos < run.text.size();) {
      const std::size_t length = text::decode_utf8_at(run.text, pos).length;
      characters.push_back(LineRun{run.text.substr(pos, length), run.link, run.style, 1});
      pos += length;
    }
    if (characters.size() != run.width) return std::nullopt;
    std::move(characters.begin(), characters.end(), std::back_inserter(cells));
  }
  return cells;
}

std::vector<LineRun> pack_cell_runs(std::span<const LineRun> cells) {
  std::vector<LineRun> runs;
  for (const LineRun& cell : cells) append_piece(runs, cell);
  return runs;
}

FrameOp replace_row_op(std::size_t row, const FrameRow& new_row) {
  return frame_op::ReplaceRow{saturate16(row), new_row.row, new_row.wrapped};
}

void diff_changed_rows(std::vector<FrameOp>& ops, std::size_t row_offset,
                       std::span<const FrameRow> old_rows,
                       std::span<const std::uint64_t> old_fingerprints,
                       std::span<const FrameRow> new_rows,
                       std::span<const std::uint64_t> new_fingerprints) {
  const std::size_t length = std::max(old_rows.size(), new_rows.size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t r = row_offset + i;
    if (i >= new_rows.size()) continue;
    const FrameRow& now = new_rows[i];
    if (i >= old_rows.size()) {
      ops.push_back(replace_row_op(r, now));
      continue;
    }
    const FrameRow& old = old_rows[i];
    const bool old_has = i < old_fingerprints.size();
    const bool new_has = i < new_fingerprints.size();
    const bool fingerprints_agree =
        old_has == new_has && (!old_has || old_fingerprints[i] == new_fingerprints[i]);
    if (fingerprints_agree && frame_rows_equal(old, now)) continue;
    if (old.wrapped != now.wrapped) {
      ops.push_back(replace_row_op(r, now));
      continue;
    }
    ops.push_back(changed_row_op(r, old, now));
  }
}

}  // namespace plax::terminal
