#include "process/terminal/grid/dirty_rows.hpp"

#include <algorithm>

namespace plax::terminal {

namespace {

enum class MarkOutcome { done, stale };

// Marks one cache; reports a stale cache so the caller can discard it after
// putting the cache back.
template <typename Cache>
MarkOutcome mark_in_cache(CacheCell<Cache>& cell, std::uint64_t a, std::uint64_t h,
                          std::uint64_t rows) {
  auto taken = cell.take();
  Cache* cache = taken.get();
  if (cache == nullptr) return MarkOutcome::done;
  if (cache->last_marked == a) return MarkOutcome::done;
  if (cache->history_len != h) return MarkOutcome::stale;
  if (a < h || a - h >= rows) return MarkOutcome::done;
  const std::uint64_t r = a - h;
  if (!cache->dirty.set(r)) return MarkOutcome::stale;
  cache->last_marked = a;
  return MarkOutcome::done;
}

}  // namespace

void mark_row_dirty(ScreenGrid& screen, std::uint64_t a) {
  const std::uint64_t h = screen.history_len();
  const std::uint64_t rows = screen.screen_rows;
  if (mark_in_cache(screen.row_hash_cache, a, h, rows) == MarkOutcome::stale) {
    screen.row_hash_cache.discard();
  }
  if (mark_in_cache(screen.render_cache, a, h, rows) == MarkOutcome::stale) {
    discard_row_caches(screen);
  }
}

void discard_row_caches(ScreenGrid& screen) {
  screen.row_hash_cache.discard();
  screen.render_cache.discard();
}

void invalidate_grid(ScreenGrid& screen, GridInvalidationCause cause) {
  screen.pending_lines.clear();
  screen.pending_new = 0;
  screen.omitted = 0;
  screen.invalidated = true;
  screen.invalidation_cause = cause;
}

void clear_grid_history(ScreenGrid& screen) {
  discard_row_caches(screen);
  invalidate_grid(screen, GridInvalidationCause::clear_scrollback);
  std::deque<SharedCompactLine>().swap(screen.history);
  screen.history_generation = sat_add(screen.history_generation, 1);
}

void rotate_row_map_left(ScreenGrid& screen, std::size_t n, std::size_t k) {
  if (screen.row_map.size() < n) fail_invariant("row map shorter than the rows it rotates");
  if (n < 2) return;
  k %= n;
  if (k == 0) return;
  std::rotate(screen.row_map.begin(), screen.row_map.begin() + static_cast<std::ptrdiff_t>(k),
              screen.row_map.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace plax::terminal
