#include "ops/recovery/pending_deletion_recovery.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <limits>
#include <mutex>
#include <utility>

#include "ops/closure/process_closures.hpp"
#include "ops/deletion/closing_actors.hpp"
#include "ops/deletion/ordinary_deletion_steps.hpp"

namespace plax {

namespace {

std::string joined(const std::vector<std::string>& parts) {
  return fmt::format("{}", fmt::join(parts, "; "));
}

uint64_t saturating_increment(uint64_t count) {
  return count == std::numeric_limits<uint64_t>::max() ? count : count + 1;
}

std::expected<uint64_t, std::string> quarantine_closures(ProcessRemovalRuntime& runtime) {
  auto ids = list_process_closure_ids(runtime.process_database());
  if (!ids) return std::unexpected(ids.error().display());
  if (ids->empty()) return 0;
  if (auto cancelled = cancel_closing_timers(runtime, *ids, {}); !cancelled) {
    return std::unexpected(cancelled.error());
  }
  return ids->size();
}

std::expected<uint64_t, std::string> quarantine_ordinary_deletions(ProcessRemovalRuntime& runtime) {
  auto intents = list_ordinary_deletion_intents(runtime.process_database());
  if (!intents) return std::unexpected(intents.error().display());
  uint64_t count = 0;
  std::vector<std::string> failures;
  for (const OrdinaryProcessDeletionIntent& intent : *intents) {
    const int64_t process_id = intent.process_id;
    auto cancelled = runtime.cancel_timers_for_closing_processes({&process_id, 1}, {});
    if (cancelled) {
      ++count;
    } else {
      failures.push_back(fmt::format("process {}: {}", process_id, cancelled.error()));
    }
  }
  if (!failures.empty()) return std::unexpected(joined(failures));
  return count;
}

std::expected<uint64_t, std::string> quarantine_project_deletions(
    ProcessRemovalRuntime& runtime, ProjectDeletionCleanups& cleanups) {
  auto connection = cleanups.open_agent_channels_connection();
  if (!connection) return std::unexpected(connection.error());
  // Deletions, closures and session bindings collect and release actors under this lock;
  // the quarantine must not interleave with them. A poisoned lock still serialises.
  auto held = runtime.actor_cleanup_lock().lock_ignoring_poison();
  auto projects = load_project_deletion_cleanup_intents(runtime.process_database());
  if (!projects) return std::unexpected(projects.error().display());
  uint64_t count = 0;
  std::vector<std::string> failures;
  for (int64_t project_id : *projects) {
    if (auto quarantined = (*connection)->quarantine_project(project_id); quarantined) {
      ++count;
    } else {
      failures.push_back(fmt::format("project {}: {}", project_id, quarantined.error()));
    }
  }
  auto actors = load_project_deletion_blockers(runtime.process_database());
  if (!actors) return std::unexpected(actors.error().display());
  for (const std::string& actor : *actors) {
    if (auto drained = (*connection)->drain_actor_cleanup(actor); !drained) {
      failures.push_back(fmt::format("actor {}: {}", actor, drained.error()));
    }
  }
  if (!failures.empty()) return std::unexpected(joined(failures));
  return count;
}

// One intent's remaining steps; the failure text of the item.
std::expected<void, std::string> continue_one(ProcessRemovalRuntime& runtime, int64_t process_id) {
  auto admission = runtime.admit_process_close(process_id);
  if (!admission) return std::unexpected(admission.error());
  if (auto closed = runtime.close_process_lifecycles({&process_id, 1}); !closed) {
    return std::unexpected(closed.error());
  }
  std::optional<int32_t> pid;
  std::optional<int32_t> pgid;
  if (auto live = runtime.refresh_process_snapshot(process_id)) {
    pid = live->pid;
    pgid = live->pgid;
  }
  auto refreshed =
      refresh_deletion_spawned_snapshot(runtime.process_database(), process_id, pid, pgid);
  if (!refreshed) return std::unexpected(refreshed.error().display());
  std::vector<MutationEffect> effects;
  auto done = run_ordinary_deletion_steps(
      runtime, AdmittedOrdinaryDeletion{std::move(*refreshed), std::move(*admission)}, effects);
  // The steps that committed stay committed: their changes are announced even when a later
  // step failed.
  for (const MutationEffect& effect : effects) runtime.emit_mutation_effect(effect);
  if (!done) return std::unexpected(done.error().display());
  return {};
}

}  // namespace

std::expected<QuarantineCounts, std::string> recover_pending_deletions(
    ProcessRemovalRuntime& runtime, ProjectDeletionCleanups& cleanups) {
  QuarantineCounts counts;
  std::vector<std::string> failures;
  if (auto closures = quarantine_closures(runtime)) {
    counts.closure_targets = *closures;
  } else {
    failures.push_back(fmt::format("agent process closure: {}", closures.error()));
  }
  if (auto ordinary = quarantine_ordinary_deletions(runtime)) {
    counts.ordinary_deletions = *ordinary;
  } else {
    failures.push_back(fmt::format("ordinary process deletion: {}", ordinary.error()));
  }
  if (auto projects = quarantine_project_deletions(runtime, cleanups)) {
    counts.project_deletions = *projects;
  } else {
    failures.push_back(fmt::format("project deletion: {}", projects.error()));
  }
  if (!failures.empty()) return std::unexpected(joined(failures));
  return counts;
}

DbResult<std::vector<OrdinaryProcessDeletionIntent>> list_ordinary_deletion_intents(
    ProcessDatabase& database) {
  auto guard = lock_process_database(database);
  if (!guard) return std::unexpected(guard.error());
  auto connection = guard->connection_or_error();
  if (!connection) return std::unexpected(connection.error());
  auto listed = [&]() -> DbResult<std::vector<OrdinaryProcessDeletionIntent>> {
    auto ids = (*connection)
                   ->query_all(
                       "SELECT process_id FROM ordinary_process_deletion_intents "
                       "ORDER BY process_id ASC",
                       [](const sqlite::Statement& row) { return row.column_int64(0); });
    if (!ids) return std::unexpected(ids.error());
    std::vector<OrdinaryProcessDeletionIntent> intents;
    intents.reserve(ids->size());
    for (int64_t process_id : *ids) {
      auto intent = load_listed_intent(**connection, process_id);
      if (!intent) return std::unexpected(intent.error());
      intents.push_back(std::move(*intent));
    }
    return intents;
  }();
  if (auto settled = guard->quarantine_if_in_transaction(); !settled) {
    return std::unexpected(settled.error());
  }
  return listed;
}

std::expected<uint64_t, std::string> continue_pending_ordinary_deletions(
    ProcessRemovalRuntime& runtime, const std::vector<OrdinaryProcessDeletionIntent>& intents) {
  uint64_t completed = 0;
  std::vector<std::string> failures;
  for (const OrdinaryProcessDeletionIntent& listed : intents) {
    auto current = fetch_ordinary_deletion_intent(runtime.process_database(), listed.process_id);
    // The database itself failing would fail every other item the same way.
    if (!current) return std::unexpected(current.error().display());
    // Finished meanwhile by a concurrent completion.
    if (!*current) continue;
    if (auto done = continue_one(runtime, listed.process_id)) {
      completed = saturating_increment(completed);
    } else {
      failures.push_back(fmt::format("process {}: {}", listed.process_id, done.error()));
    }
  }
  if (!failures.empty()) return std::unexpected(joined(failures));
  return completed;
}

std::expected<uint64_t, std::string> retry_ordinary_process_deletions(
    ProcessRemovalRuntime& runtime) {
  auto intents = list_ordinary_deletion_intents(runtime.process_database());
  if (!intents) return std::unexpected(intents.error().display());
  return continue_pending_ordinary_deletions(runtime, *intents);
}

}  // namespace plax
