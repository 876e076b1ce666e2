#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "process/terminal/grid/rendered_row.hpp"

namespace plax::terminal {

/// A rendered row shared by reference count between frames and viewers.
using SharedRenderedRow = std::shared_ptr<const RenderedRow>;

/// One row of a frame: the shared row and its wrapped flag.
struct FrameRow {
  SharedRenderedRow row;
  bool wrapped = false;
};

/// The 64-bit digest of one rendered row: its wrapped flag, run count and its
/// first, middle and last runs (FNV-1a).
std::uint64_t rendered_row_digest(const RenderedRow& row) noexcept;

/// The FNV-1a digest of a shared row with its wrapped flag.
std::uint64_t row_digest(const FrameRow& row) noexcept;

/// A deep copy into a shared row, with its wrapped flag.
FrameRow share_rendered_row(const RenderedRow& row);

/// The digest list of frame rows: copied when there is one digest per row, else computed.
std::vector<std::uint64_t> frame_row_digests(std::span<const FrameRow> rows,
                                             std::span<const std::uint64_t> digests);

}  // namespace plax::terminal
