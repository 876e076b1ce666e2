#pragma once

// Opening and reading one Codex rollout candidate so that it can be believed: the path has
// the shape Codex gives rollout files, every folder on the way is a real folder (and private
// from the Codex home down), the file is private and is the very file the inventory reported,
// before and after it is read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "process/attention/codex/rollout_head_and_tail.hpp"
#include "process/attention/session_files/open_file_inventory.hpp"

namespace plax::attention {

/// A file some process of the tree holds open, as the inventory reported it.
struct RolloutCandidate {
  std::filesystem::path path;
  OpenFileIdentity identity;
};

/// Checks and reads the candidate. `launch_codex_home`, when the launch names one, must be the
/// same place as the home the path lies in. The activity window runs from `launch_ms` to
/// `now_ms` (milliseconds since the Unix epoch). Refusals: unsafe_path (path shape, home, a
/// link or a folder that is not private on the way, a file that is not private),
/// file_acquisition_unavailable (the file vanished or the open was interrupted),
/// file_integrity_changed (another file, a second link, a file that shrank), and those of the
/// bounded read.
RolloutReadOutcome open_rollout_candidate(
    const RolloutCandidate& candidate,
    const std::optional<std::filesystem::path>& launch_codex_home, std::uint64_t launch_ms,
    std::uint64_t now_ms, std::size_t head_limit);

}  // namespace plax::attention
