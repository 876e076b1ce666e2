#pragma once

// Picking up deletions and closures that a failure or a crash left behind. The quarantine
// pass runs before any background worker starts, so that no timer of a closing process or a
// deleted project fires; the ordinary deletion pass drives every pending ordinary deletion
// through its remaining steps. Both keep no state: the intents are the whole truth, so either
// pass may run again at any time.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/process_database.hpp"
#include "ops/deletion/ordinary_deletion_intent.hpp"
#include "ops/deletion/process_removal_runtime.hpp"
#include "ops/recovery/project_deletion_cleanups.hpp"

namespace plax {

/// What the quarantine pass found pending, by kind.
struct QuarantineCounts {
  uint64_t closure_targets = 0;
  uint64_t ordinary_deletions = 0;
  uint64_t project_deletions = 0;

  friend bool operator==(const QuarantineCounts&, const QuarantineCounts&) = default;
};

/// Cancels the timers of every process and project whose deletion is pending. Each of the
/// three steps runs even when an earlier one failed; failures come back as one labelled text.
std::expected<QuarantineCounts, std::string> recover_pending_deletions(
    ProcessRemovalRuntime& runtime, ProjectDeletionCleanups& cleanups);

/// Every pending ordinary deletion intent with its snapshot rows, ascending by process id.
DbResult<std::vector<OrdinaryProcessDeletionIntent>> list_ordinary_deletion_intents(
    ProcessDatabase& database);

/// Runs the remaining steps of each intent in turn; the count of completed deletions, or the
/// failures of the items as "process {}: {}" joined with "; ".
std::expected<uint64_t, std::string> continue_pending_ordinary_deletions(
    ProcessRemovalRuntime& runtime, const std::vector<OrdinaryProcessDeletionIntent>& intents);

/// Lists the pending intents and continues them.
std::expected<uint64_t, std::string> retry_ordinary_process_deletions(
    ProcessRemovalRuntime& runtime);

}  // namespace plax
