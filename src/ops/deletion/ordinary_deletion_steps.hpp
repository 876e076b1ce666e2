#pragma once

// Carrying out a recorded ordinary process deletion, step by step: runtime clean-up, actor
// clean-up, the `plax.yml` entry, the process rows, and finally the intent itself. Each
// step commits its flag in the intent before the next starts, so a run that fails or is cut
// short resumes at the first unfinished step when it runs again from the same intent.

#include <cstdint>
#include <expected>
#include <vector>

#include "db/process_database.hpp"
#include "ops/deletion/ordinary_deletion_intent.hpp"
#include "ops/deletion/process_removal_runtime.hpp"
#include "ops/mutation_effects/mutation_effect.hpp"
#include "ops/process_ops/process_operation_error.hpp"

namespace plax {

/// A deletion intent together with the close admission of its process; the steps consume
/// it, and dropping it lets the next close of the process in.
struct AdmittedOrdinaryDeletion {
  OrdinaryProcessDeletionIntent intent;
  HeldCloseAdmission admission;
};

/// Runs the unfinished steps under the `plax.yml` mutation lock (when the deletion touches
/// the file) and the runtime's mutation lock, then announces that process rows changed.
/// Returns the intent as read before the finishing step. Blocking.
std::expected<OrdinaryProcessDeletionIntent, ProcessOperationError> run_ordinary_deletion_steps(
    ProcessRemovalRuntime& runtime, AdmittedOrdinaryDeletion deletion,
    std::vector<MutationEffect>& effects);

/// The steps themselves, for a caller that holds the locks; every decision is taken on a
/// fresh read of the intent.
std::expected<OrdinaryProcessDeletionIntent, ProcessOperationError>
continue_ordinary_process_deletion(ProcessRemovalRuntime& runtime, int64_t process_id,
                                   std::vector<MutationEffect>& effects);

/// The row step: deletes the process rows and sets `process_row_deleted` in one
/// transaction, once the three earlier steps are done.
DbResult<void> delete_deletion_process_row(ProcessDatabase& database, int64_t process_id);

/// Deletes the intent when every step is done, the process row is gone and no tracking row
/// of its snapshot remains; false (and nothing changes) otherwise.
DbResult<bool> finish_ordinary_process_deletion(ProcessDatabase& database, int64_t process_id);

/// Drains the deferred actor clean-up under the runtime's actor-cleanup lock.
std::expected<void, std::string> cleanup_deleted_process_channels(ProcessRemovalRuntime& runtime);

}  // namespace plax
