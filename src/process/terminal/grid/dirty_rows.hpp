#pragma once

#include <cstdint>

#include "process/terminal/grid/screen_grid.hpp"

namespace plax::terminal {

/// Records absolute row a as changed in the row hash cache and the render cache.
void mark_row_dirty(ScreenGrid& screen, std::uint64_t absolute_row);

/// Drops the row hash cache, then the render cache.
void discard_row_caches(ScreenGrid& screen);

/// Empties the scroll-back of the screen (and records why publication must start over).
void clear_grid_history(ScreenGrid& screen);

/// Drops the pending history updates and records the cause.
void invalidate_grid(ScreenGrid& screen, GridInvalidationCause cause);

/// Rotates the first n entries of the row map left by k (entry k becomes entry 0).
/// A map shorter than n is an invariant failure.
void rotate_row_map_left(ScreenGrid& screen, std::size_t n, std::size_t k);

}  // namespace plax::terminal
