#pragma once

// Folding a viewer's consecutive frame patches into one: the row operations of both in
// their order, and of each state operation only the last, after all rows, so that a lagging
// viewer receives one compact patch per contiguous run of screen states.

#include <vector>

#include "process/terminal_patch_stream/frame_pacing.hpp"

namespace plax {

/// The row operations in order, then the last of each state operation kind in the fixed
/// order cursor, modes, title, buffer kind, viewport state, history anchor.
std::vector<terminal::FrameOp> normalize_frame_ops(std::vector<terminal::FrameOp> ops);

/// `pending` extended by `next` when `next` continues it exactly (ops normalised and the
/// patch measured again); `pending` unchanged when `next` is already covered; the resync
/// point when they differ in identity, leave a gap, or the merged patch is too large.
std::expected<terminal::MeasuredFramePatch, terminal::ResyncPoint> merge_frame_patches(
    terminal::MeasuredFramePatch pending, terminal::MeasuredFramePatch next);

}  // namespace plax
