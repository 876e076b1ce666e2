#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "process/terminal/grid/cache_cell.hpp"
#include "process/terminal/grid/compact_line.hpp"
#include "process/terminal/grid/grid_row.hpp"
#include "process/terminal/grid/rendered_row.hpp"
#include "process/terminal/grid/row_bit_set.hpp"

namespace plax::terminal {

enum class MouseMode : std::uint8_t {
  none = 0,
  press = 1,
  press_release = 2,
  button_motion = 3,
  any_motion = 4
};
enum class MouseEncoding : std::uint8_t { default_encoding = 0, utf8 = 1, sgr = 2 };
enum class CursorShape : std::uint8_t { block = 0, bar = 1, underline = 2 };
/// What a charset slot (G0, G1) holds.
enum class Charset : std::uint8_t { ascii = 0, dec_graphics = 1 };

/// Why the pending history updates of a screen were dropped.
enum class GridInvalidationCause : std::uint8_t {
  active_screen_sync = 0,
  normal_screen_sync = 1,
  resize_reflow = 2,
  full_reset = 3,
  clear_scrollback = 4,
  none = 255
};
/// "active-screen-sync", ..., or an empty view for none.
std::string_view invalidation_cause_name(GridInvalidationCause cause) noexcept;

/// What a line feed left behind: nothing, the column length of the logical line
/// the cursor left, or the mark of a screen built from a VT100 screen model.
class LfContinuation {
 public:
  enum class Kind : std::uint8_t { none, columns, screen_model_mark };

  constexpr LfContinuation() noexcept = default;
  static constexpr LfContinuation of_columns(std::uint64_t columns) noexcept {
    return LfContinuation(Kind::columns, columns);
  }
  static constexpr LfContinuation screen_model_mark() noexcept {
    return LfContinuation(Kind::screen_model_mark, 0);
  }

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr bool is_set() const noexcept { return kind_ != Kind::none; }
  constexpr std::uint64_t columns() const noexcept { return columns_; }
  constexpr void clear() noexcept { *this = LfContinuation(); }

  friend constexpr bool operator==(const LfContinuation&, const LfContinuation&) = default;

 private:
  constexpr LfContinuation(Kind kind, std::uint64_t columns) noexcept
      : kind_(kind), columns_(columns) {}
  Kind kind_ = Kind::none;
  std::uint64_t columns_ = 0;
};

/// The thirteen row-work counts, in order.
enum class RowWorkCounter : std::uint8_t {
  lazy_resets = 0,
  cells_wiped,
  background_fills,
  cells_filled,
  retired_in_place,
  retired_moved,
  ascii_lines,
  styled_ascii_lines,
  linked_or_runs_lines,
  lines_with_runs,
  cells_lines,
  retired_width,
  retired_runs,
};

/// Statistics of row resets and moves; also the record reset_row returns.
struct RowWork {
  static constexpr std::size_t kCount = 13;
  std::array<std::uint64_t, kCount> counts{};

  std::uint64_t& operator[](RowWorkCounter c) noexcept {
    return counts[static_cast<std::size_t>(c)];
  }
  std::uint64_t operator[](RowWorkCounter c) const noexcept {
    return counts[static_cast<std::size_t>(c)];
  }
  /// Adds another record field by field, saturating.
  void add(const RowWork& other) noexcept {
    for (std::size_t i = 0; i < kCount; ++i) counts[i] = sat_add(counts[i], other.counts[i]);
  }

  friend bool operator==(const RowWork&, const RowWork&) = default;
};

/// Rendered form of each screen row plus the rows changed since the last render.
struct RenderCache {
  std::vector<RenderedRow> rows;
  RowBitSet dirty;
  std::optional<std::uint64_t> last_marked;
  std::uint64_t history_len = 0;
};

/// One content hash per screen row plus the rows changed since they were hashed.
struct RowHashCache {
  std::vector<std::uint64_t> hashes;
  RowBitSet dirty;
  std::optional<std::uint64_t> last_marked;
  std::uint64_t history_len = 0;
};

/// One screen (primary or alternate): rows, scroll-back, cursor, pen, modes, caches.
///
/// Rows are addressed through `row_map` so that scrolling rotates indices and
/// never moves row records. Absolute row numbers: scroll-back lines are
/// 0 .. H-1, screen row r is H + r.
struct ScreenGrid {
  LfContinuation lf_continuation;
  std::deque<SharedCompactLine> history;
  std::vector<GridRow> rows;
  std::vector<std::uint64_t> row_map;

  CellStyle pen;
  CellStyle saved_pen;
  SharedLink pen_link;
  SharedLink link_intern;
  SharedLink saved_link;

  CacheCell<RenderCache> render_cache{"render cache"};
  CacheCell<RowHashCache> row_hash_cache{"row hash cache"};

  std::vector<SharedCompactLine> pending_lines;
  std::uint64_t history_generation = 0;
  std::uint64_t pending_new = 0;
  std::uint64_t omitted = 0;
  RowWork row_work;

  std::array<std::uint16_t, 64> kitty_flags_stack{};
  std::uint16_t kitty_flags = 0;
  std::uint8_t kitty_stack_depth = 0;
  std::uint8_t modify_other_keys = 0;
  MouseMode mouse_mode = MouseMode::none;
  MouseEncoding mouse_encoding = MouseEncoding::default_encoding;
  bool app_keypad = false;
  bool app_cursor = false;
  bool alternate_scroll = false;
  bool autowrap = true;
  bool insert_mode = false;
  bool newline_mode = false;
  bool reverse_wrap = false;
  bool focus_reporting = false;
  bool synchronized_output = false;
  bool mouse_shift_capture = false;
  bool bracketed_paste = false;

  std::uint16_t screen_rows = 1;
  std::uint16_t cursor_row = 0;
  /// 0 .. cols; cols means the cursor stands at the right margin with a wrap pending.
  std::uint16_t cursor_col = 0;
  std::uint16_t scroll_top = 0;
  std::uint16_t scroll_bottom = 0;
  std::uint16_t saved_cursor_row = 0;
  std::uint16_t saved_cursor_col = 0;
  bool origin_mode = false;
  bool cursor_visible = true;
  Charset charset_g0 = Charset::ascii;
  Charset charset_g1 = Charset::ascii;
  /// 0: G0 in use (SI), 1: G1 in use (SO).
  std::uint8_t active_charset = 0;
  bool saved_origin_mode = false;
  Charset saved_charset_g0 = Charset::ascii;
  Charset saved_charset_g1 = Charset::ascii;
  std::uint8_t saved_active_charset = 0;
  bool saved_cursor_valid = false;
  bool invalidated = false;
  CursorShape cursor_shape = CursorShape::block;
  GridInvalidationCause invalidation_cause = GridInvalidationCause::none;

  ScreenGrid() = default;
  /// Copies everything, caches included; copy_screen_grid is the copy that detaches
  /// the publication state as well.
  ScreenGrid(const ScreenGrid&) = default;
  ScreenGrid& operator=(const ScreenGrid&) = default;
  ScreenGrid(ScreenGrid&&) noexcept = default;
  ScreenGrid& operator=(ScreenGrid&&) noexcept = default;

  /// Scroll-back length H.
  std::uint64_t history_len() const noexcept { return history.size(); }

  /// The row record of screen row r, or nullptr when the map or records do not reach it.
  GridRow* row_at(std::uint64_t r) noexcept {
    if (r >= row_map.size()) return nullptr;
    const std::uint64_t idx = row_map[r];
    return idx < rows.size() ? &rows[idx] : nullptr;
  }
  const GridRow* row_at(std::uint64_t r) const noexcept {
    return const_cast<ScreenGrid*>(this)->row_at(r);
  }
  /// The row record of absolute row a, or nullptr for scroll-back lines and absent rows.
  GridRow* row_at_absolute(std::uint64_t a) noexcept {
    const std::uint64_t h = history_len();
    return a < h ? nullptr : row_at(a - h);
  }

  /// The cursor's screen row clamped to the screen.
  std::uint16_t cursor_screen_row() const noexcept {
    return screen_rows == 0 ? 0 : std::min<std::uint16_t>(cursor_row, screen_rows - 1);
  }
  /// H + min(cursor_row, rows - 1), saturating.
  std::uint64_t cursor_absolute_row() const noexcept {
    return sat_add(history_len(), cursor_screen_row());
  }
  GridRow* cursor_row_ptr() noexcept { return row_at(cursor_screen_row()); }

  Charset active_charset_kind() const noexcept {
    return active_charset == 0 ? charset_g0 : charset_g1;
  }
  bool cursor_in_region() const noexcept {
    return scroll_top <= cursor_row && cursor_row <= scroll_bottom;
  }
};

/// A fresh screen: max(rows,1) lazily blank rows of max(cols,1) blank cells, identity
/// row map, whole-screen region, cursor home, autowrap and cursor visible on.
ScreenGrid new_screen_grid(std::uint16_t rows, std::uint16_t cols);

}  // namespace plax::terminal
