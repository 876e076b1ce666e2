#include "process/instance/viewer_delivery/frame_patch_merge.hpp"

#include <array>
#include <optional>
#include <utility>

namespace plax {
namespace {

// The variant's wire order puts the four row operations first.
constexpr std::size_t kFirstStateOp = 4;
constexpr std::size_t kStateOpKinds = std::variant_size_v<terminal::FrameOp> - kFirstStateOp;

}  // namespace

std::vector<terminal::FrameOp> normalize_frame_ops(std::vector<terminal::FrameOp> ops) {
  std::vector<terminal::FrameOp> normalized;
  normalized.reserve(ops.size());
  std::array<std::optional<terminal::FrameOp>, kStateOpKinds> last_state;
  for (terminal::FrameOp& op : ops) {
    const std::size_t kind = op.index();
    if (kind < kFirstStateOp) {
      normalized.push_back(std::move(op));
    } else {
      last_state[kind - kFirstStateOp] = std::move(op);
    }
  }
  for (std::optional<terminal::FrameOp>& op : last_state) {
    if (op) normalized.push_back(std::move(*op));
  }
  return normalized;
}

std::expected<terminal::MeasuredFramePatch, terminal::ResyncPoint> merge_frame_patches(
    terminal::MeasuredFramePatch pending, terminal::MeasuredFramePatch next) {
  const std::uint64_t pending_to = pending.patch.to_screen_seq;
  auto merged = terminal::merge_pending_frame_patch(std::move(pending), std::move(next));
  if (!merged || merged->patch.to_screen_seq == pending_to) return merged;
  merged->patch.ops = normalize_frame_ops(std::move(merged->patch.ops));
  return terminal::measure_frame_patch(std::move(merged->patch));
}

}  // namespace plax
