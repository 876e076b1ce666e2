#include "process/terminal_patch_stream/screen_row_diff.hpp"

#include <algorithm>
#include <limits>

#include "process/terminal_patch_stream/frame_row_ops.hpp"

namespace plax::terminal {

namespace {

std::uint16_t saturate16(std::size_t v) noexcept {
  return static_cast<std::uint16_t>(
      std::min<std::size_t>(v, std::numeric_limits<std::uint16_t>::max()));
}

// Rows and fingerprints of one screen, read by index.
struct ScreenRows {
  std::span<const FrameRow> rows;
  std::span<const std::uint64_t> fingerprints;

  std::span<const FrameRow> rows_at(std::size_t from, std::size_t count) const {
    return rows.subspan(from, count);
  }
  std::span<const std::uint64_t> fingerprints_at(std::size_t from, std::size_t count) const {
    if (from >= fingerprints.size()) return {};
    return fingerprints.subspan(from, std::min(count, fingerprints.size() - from));
  }
};

bool rows_equal_at(const ScreenRows& a, std::size_t i, const ScreenRows& b, std::size_t j) {
  const bool a_has = i < a.fingerprints.size();
  const bool b_has = j < b.fingerprints.size();
  if (a_has != b_has || (a_has && a.fingerprints[i] != b.fingerprints[j])) return false;
  return frame_rows_equal(a.rows[i], b.rows[j]);
}

bool slices_equal(const ScreenRows& a, std::size_t a_from, const ScreenRows& b, std::size_t b_from,
                  std::size_t count) {
  return row_slices_equal(a.rows_at(a_from, count), a.fingerprints_at(a_from, count),
                          b.rows_at(b_from, count), b.fingerprints_at(b_from, count));
}

bool viewport_valid(const TerminalViewportState& v, std::size_t rows) {
  return v.scroll_region_top <= v.scroll_region_bottom && v.scroll_region_bottom < rows;
}

// Whether a shift of the block p .. b may go out as a region operation ending at b.
bool shift_region_accepted(const TerminalScreenState& old_screen,
                           const TerminalScreenState& new_screen, const FrameRow& last_row,
                           std::size_t rows, std::size_t p, std::size_t s) {
  if (s == 0) return true;
  const TerminalViewportState& v = new_screen.viewport;
  if (old_screen.viewport != v || !viewport_valid(v, rows)) return false;
  const std::size_t b = rows - s - 1;
  if (v.scroll_region_top <= p && p <= v.scroll_region_bottom && b == v.scroll_region_bottom) {
    return true;
  }
  // A region reaching the last row whose last row stayed blank: the shift stops above it.
  return s == 1 && v.scroll_region_bottom == rows - 1 && row_is_blank(last_row) && p + 2 <= rows;
}

enum class Direction { up, down };

struct Shift {
  Direction direction = Direction::up;
  std::size_t k = 0;
};

std::optional<Shift> single_row_shift(const ScreenRows& a, const ScreenRows& b, std::size_t p,
                                      std::size_t n) {
  if (slices_equal(a, p + 1, b, p, n - 1)) return Shift{Direction::up, 1};
  if (slices_equal(a, p, b, p + 1, n - 1)) return Shift{Direction::down, 1};
  return std::nullopt;
}

std::optional<Shift> search_shift(const ScreenRows& a, const ScreenRows& b, std::size_t p,
                                  std::size_t n) {
  const std::span<const std::uint64_t> old_block = a.fingerprints.subspan(p, n);
  const std::span<const std::uint64_t> new_block = b.fingerprints.subspan(p, n);
  const std::vector<std::size_t> up = scroll_shift_candidates(new_block, old_block);
  const std::vector<std::size_t> down = scroll_shift_candidates(old_block, new_block);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < up.size() || j < down.size()) {
    if (i < up.size() && (j >= down.size() || up[i] <= down[j])) {
      const std::size_t k = up[i++];
      if (slices_equal(a, p + k, b, p, n - k)) return Shift{Direction::up, k};
    } else {
      const std::size_t k = down[j++];
      if (slices_equal(a, p, b, p + k, n - k)) return Shift{Direction::down, k};
    }
  }
  return std::nullopt;
}

bool is_repaint(const TerminalScreenState& old_screen, const TerminalScreenState& new_screen,
                std::size_t rows, std::size_t n) {
  if (rows < kRepaintGateMinRows || old_screen.frame_rows.size() != new_screen.frame_rows.size()) {
    return false;
  }
  if (n * 4 < rows * 3) return false;
  const bool both_alt = old_screen.buffer_kind == TerminalBufferKind::alt &&
                        new_screen.buffer_kind == TerminalBufferKind::alt;
  return both_alt || old_screen.history_anchor_line_id == new_screen.history_anchor_line_id;
}

}  // namespace

std::vector<std::size_t> scroll_shift_candidates(std::span<const std::uint64_t> pattern,
                                                 std::span<const std::uint64_t> text) {
  std::vector<std::optional<std::uint64_t>> sequence;
  sequence.reserve(pattern.size() + 1 + text.size());
  sequence.insert(sequence.end(), pattern.begin(), pattern.end());
  sequence.push_back(std::nullopt);
  sequence.insert(sequence.end(), text.begin(), text.end());

  std::vector<std::size_t> prefix(sequence.size(), 0);
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    std::size_t k = prefix[i - 1];
    while (k > 0 && sequence[i] != sequence[k]) k = prefix[k - 1];
    if (sequence[i] == sequence[k]) ++k;
    prefix[i] = k;
  }

  const std::size_t m = pattern.size();
  std::vector<std::size_t> shifts;
  if (m == 0) return shifts;
  std::size_t border = prefix.back();
  // A whole-pattern border is no shift; its own borders still are.
  if (border == m) border = prefix[m - 1];
  while (border > 0) {
    shifts.push_back(m - border);
    border = prefix[border - 1];
  }
  return shifts;
}

void diff_screen_rows(std::vector<FrameOp>& ops, const TerminalScreenState& old_screen,
                      std::span<const std::uint64_t> old_fingerprints,
                      const TerminalScreenState& new_screen,
                      std::span<const std::uint64_t> new_fingerprints) {
  const ScreenRows a{old_screen.frame_rows, old_fingerprints};
  const ScreenRows b{new_screen.frame_rows, new_fingerprints};
  const std::size_t rows = a.rows.size();
  const std::size_t new_count = b.rows.size();

  const std::size_t prefix_limit =
      std::min({rows, new_count, a.fingerprints.size(), b.fingerprints.size()});
  std::size_t p = 0;
  while (p < prefix_limit && rows_equal_at(a, p, b, p)) ++p;
  const std::size_t suffix_limit = std::min(rows, new_count) - p;
  std::size_t s = 0;
  while (s < suffix_limit && rows_equal_at(a, rows - 1 - s, b, new_count - 1 - s)) ++s;

  const std::size_t n = rows - s - p;
  const std::size_t new_n = new_count - s - p;
  if (n == 0 && new_n == 0) return;

  const auto plain_diff = [&] {
    diff_changed_rows(ops, p, a.rows_at(p, n), a.fingerprints_at(p, n), b.rows_at(p, new_n),
                      b.fingerprints_at(p, new_n));
  };
  if (n != new_n || a.fingerprints.size() != rows || b.fingerprints.size() != rows) {
    plain_diff();
    return;
  }

  std::optional<Shift> shift;
  if (n >= 2) shift = single_row_shift(a, b, p, n);
  if (!shift) {
    if (is_repaint(old_screen, new_screen, rows, n)) {
      plain_diff();
      return;
    }
    if (n >= 2) shift = search_shift(a, b, p, n);
  }
  if (!shift || rows == 0 || rows != new_count ||
      !shift_region_accepted(old_screen, new_screen, b.rows[rows - 1], rows, p, s)) {
    plain_diff();
    return;
  }

  const std::size_t bottom = rows - s - 1;
  const std::size_t k = shift->k;
  if (shift->direction == Direction::up) {
    ops.push_back(frame_op::DeleteRows{saturate16(p), saturate16(bottom), saturate16(k)});
    for (std::size_t r = bottom + 1 - k; r <= bottom; ++r)
      ops.push_back(replace_row_op(r, b.rows[r]));
  } else {
    ops.push_back(frame_op::InsertRows{saturate16(p), saturate16(bottom), saturate16(k)});
    for (std::size_t r = p; r < p + k; ++r) ops.push_back(replace_row_op(r, b.rows[r]));
  }
}

}  // namespace plax::terminal
