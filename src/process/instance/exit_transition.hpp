#pragma once

// The end of a run as the instance latches it for the process manager, and the record
// of the final patches the terminal's viewers received for that run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process/manager/process_snapshot.hpp"

namespace plax {

/// One frame patch sent to a viewer when a run ended.
struct ExitFanoutPatch {
  std::string attach_id;
  uint64_t run_epoch = 0;
  uint64_t from_screen_seq = 0;
  uint64_t to_screen_seq = 0;
  uint64_t op_count = 0;
};

/// What finishing the terminal's patch stream for an ended run produced.
struct ExitPatchFanout {
  uint64_t patch_count = 0;
  std::vector<ExitFanoutPatch> patches;
  std::vector<std::string> invalidated_attach_ids;
};

/// The exit of one run, waiting on its instance until the process manager takes it.
struct PendingExitTransition {
  ExitPatchFanout fanout;
  std::optional<uint32_t> pid;
  /// Always absent for an exit observed by the instance itself.
  std::optional<uint32_t> adopted_pid;
  uint64_t transition_id = 0;
  int32_t exit_code = 0;
  bool crashed = false;
  bool should_auto_restart = false;
  ProcessStatus status = ProcessStatus::Exited;
};

}  // namespace plax
