#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>
#include <vector>

#include "process/terminal/grid/screen_grid.hpp"

namespace plax::terminal {

/// The value of last_printed that means nothing was printed yet.
inline constexpr std::uint32_t kNoLastPrinted = 0xFFFFFFFFU;

/// Outcome of the last resize of a terminal model.
enum class ResizeReplayState : std::uint8_t {
  not_needed = 0,
  grid_reflow_rebuilt = 1,
  retained_raw_rebuilt = 2,
  invalidated_resize_reflow = 3
};

/// Where the general path stands inside an escape sequence at the end of a chunk.
enum class SequenceTrackerState : std::uint8_t {
  ground = 0,
  escape = 1,
  escape_intermediate = 2,
  csi = 3,
  osc_string = 4,
  osc_escape = 5,
  control_string = 6,
  control_string_escape = 7,
  utf8_continuation = 8,
  lost = 9
};

/// State that other layers keep inside the grid between chunks without the grid
/// knowing its type (the escape-sequence parser, the shadow screen model,
/// publication bookkeeping). One object per type, created on first use.
class GridExtensions {
 public:
  GridExtensions() = default;
  GridExtensions(GridExtensions&&) noexcept = default;
  GridExtensions& operator=(GridExtensions&&) noexcept = default;

  /// The object of type T, created with T{} when absent.
  template <typename T>
  T& get_or_create() {
    if (T* existing = find<T>()) return *existing;
    return emplace<T>();
  }
  /// Replaces (or creates) the object of type T.
  template <typename T, typename... Args>
  T& emplace(Args&&... args) {
    erase<T>();
    auto holder = std::unique_ptr<void, void (*)(void*)>(
        new T(std::forward<Args>(args)...), [](void* p) { delete static_cast<T*>(p); });
    T* raw = static_cast<T*>(holder.get());
    entries_.push_back(Entry{std::type_index(typeid(T)), std::move(holder)});
    return *raw;
  }
  template <typename T>
  T* find() noexcept {
    for (Entry& e : entries_) {
      if (e.type == std::type_index(typeid(T))) return static_cast<T*>(e.object.get());
    }
    return nullptr;
  }
  template <typename T>
  void erase() noexcept {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->type == std::type_index(typeid(T))) {
        entries_.erase(it);
        return;
      }
    }
  }

 private:
  struct Entry {
    std::type_index type;
    std::unique_ptr<void, void (*)(void*)> object;
  };
  std::vector<Entry> entries_;
};

/// Valid flag, update_count and value of the last screen hash.
struct ScreenHashCache {
  bool valid = false;
  std::uint64_t update_count = 0;
  std::uint64_t value = 0;
};

/// The live terminal model of one process: a primary and an optional alternate
/// screen plus the terminal-wide fields.
///
/// Every operation runs while the caller holds the process's output lock; the
/// grid has no lock of its own.
struct TerminalGrid {
  ScreenGrid primary;
  std::optional<ScreenGrid> alternate;
  bool alternate_from_1049 = false;
  /// One flag per column; a stop at every multiple of 8 except column 0 by default.
  std::vector<std::uint8_t> tab_stops;
  std::uint32_t last_printed = kNoLastPrinted;
  std::uint16_t rows = 1;
  std::uint16_t cols = 1;
  bool alternate_1049_active = false;
  std::uint8_t color_scheme_updates = 0;

  // Feed pipeline fields.
  std::vector<std::uint8_t> carry_over;
  bool direct_ingest_active = true;
  SequenceTrackerState tracker_state = SequenceTrackerState::lost;
  std::uint8_t tracker_count = 0;
  bool shadow_stale = false;
  bool shadow_required = false;
  bool mode_1001_seen = false;
  std::uint64_t history_limit = 0;
  std::uint64_t feed_history_cap = UINT64_MAX;
  std::uint64_t update_count = 0;
  std::uint64_t resets_since_feed = 0;
  std::uint64_t reset_count = 0;
  std::vector<std::pair<std::size_t, std::size_t>> line_range_scratch;
  /// Printable ASCII accepted by the print callback but not yet written.
  std::vector<std::uint8_t> pending_text;
  std::uint16_t pty_rows = 1;
  std::uint16_t pty_cols = 1;

  // Resize bookkeeping.
  ResizeReplayState resize_replay_state = ResizeReplayState::not_needed;
  bool resize_replay_invalidated = false;

  ScreenHashCache screen_hash_cache;
  /// Parser state, shadow screen and other layers' per-grid state.
  GridExtensions extensions;

  TerminalGrid() : TerminalGrid(1, 1) {}
  /// A grid with a fresh primary screen of max(rows,1) x max(cols,1) and default tab stops.
  TerminalGrid(std::uint16_t rows, std::uint16_t cols);
  TerminalGrid(TerminalGrid&&) noexcept = default;
  TerminalGrid& operator=(TerminalGrid&&) noexcept = default;

  /// The alternate screen when one exists, else the primary.
  ScreenGrid& active() noexcept { return alternate ? *alternate : primary; }
  const ScreenGrid& active() const noexcept { return alternate ? *alternate : primary; }
  /// Scroll-back may be fed only while the primary screen is being written.
  bool feed_history() const noexcept { return !alternate.has_value(); }
  /// max(cols, 1): the width every clamp, wrap and erase uses.
  std::uint16_t width() const noexcept { return cols == 0 ? 1 : cols; }

  /// Calls fn(screen) on the primary screen and, when present, the alternate one,
  /// for the terminal-wide modes that both screens carry.
  template <typename Fn>
  void for_both_screens(Fn&& fn) {
    fn(primary);
    if (alternate) fn(*alternate);
  }
};

/// Tab stops for a width: a stop at every multiple of 8 except column 0.
std::vector<std::uint8_t> default_tab_stops(std::uint16_t cols);

}  // namespace plax::terminal
