#pragma once

// Deleting a command or terminal process durably: the intent (with the actors its deletion
// affects and what blocks their clean-up) is committed before any runtime work, then the
// process's lifecycle is closed and its tracked OS processes are snapshotted again. The
// caller runs the deletion steps on the result.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"
#include "ops/deletion/ordinary_deletion_intent.hpp"
#include "ops/deletion/ordinary_deletion_steps.hpp"
#include "ops/deletion/process_removal_runtime.hpp"
#include "ops/process_ops/process_operation_error.hpp"

namespace plax {

/// An affected actor's clean-up waits until this process is gone.
struct ActorBlocker {
  std::string actor_id;
  int64_t blocking_process_id = 0;
  auto operator<=>(const ActorBlocker&) const = default;
};

/// The actors a deletion affects (sorted, unique) and their blockers (sorted, unique).
struct OrdinaryDeletionActors {
  std::vector<std::string> actor_ids;
  std::vector<ActorBlocker> blockers;
  friend bool operator==(const OrdinaryDeletionActors&, const OrdinaryDeletionActors&) = default;
};

/// Records a new intent or refreshes a pending one, inside the caller's immediate
/// transaction (it never commits). A new intent asks for the `plax.yml` removal only when
/// asked and the process is in the file; a repeated request adds actors, reopens the actor
/// clean-up when actors are affected again and reopens the YAML clean-up when it newly
/// asks for it. Every affected actor's clean-up is queued in the outbox.
DbResult<OrdinaryProcessDeletionIntent> record_ordinary_process_deletion(
    sqlite::Connection& connection, int64_t process_id, bool remove_from_yml,
    std::span<const std::string> actor_ids, std::span<const ActorBlocker> blockers,
    std::optional<uint32_t> pid, std::optional<uint32_t> pgid);

/// The actors of the MCP sessions attached to the process, and as blockers the other
/// processes those sessions are attached to.
OrdinaryDeletionActors collect_ordinary_deletion_actors(ProcessRemovalRuntime& runtime,
                                                        int64_t process_id);

/// Takes the close admission, records the intent, closes the lifecycle and refreshes the
/// spawned-process snapshot; returns the intent with the admission still held. Blocking.
std::expected<AdmittedOrdinaryDeletion, ProcessOperationError> delete_process_op(
    ProcessRemovalRuntime& runtime, int64_t process_id, bool remove_from_yml);

/// What the MCP and HTTP deletion paths run after `delete_process_op`: the steps, the queued
/// events, then the deferred actor clean-up (whose failure is only logged).
std::expected<OrdinaryProcessDeletionIntent, ProcessOperationError> complete_process_deletion(
    ProcessRemovalRuntime& runtime, AdmittedOrdinaryDeletion deletion);

}  // namespace plax
