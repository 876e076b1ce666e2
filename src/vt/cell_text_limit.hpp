#pragma once

// How much text one terminal cell may hold. Every writer of cell text (both ingest paths of the
// terminal grid and the screen model adapter) applies the same rule, so they keep agreeing on
// what a cell shows.

#include <cstddef>

namespace plax::vt {

/// The most UTF-8 bytes one cell holds: its base character and the combining marks joined to
/// it. A mark that would take a cell past this is dropped, so a flood of marks cannot grow one
/// cell without bound.
inline constexpr std::size_t kMaxCellTextBytes = 32;

/// True when a mark of `mark_bytes` may join a cell that already holds `held_bytes`.
constexpr bool cell_text_accepts(std::size_t held_bytes, std::size_t mark_bytes) noexcept {
  return held_bytes + mark_bytes <= kMaxCellTextBytes;
}

}  // namespace plax::vt
