#include "ops/deletion/ordinary_deletion_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "common/log.hpp"
#include "db/actor_cleanup_outbox.hpp"
#include "ops/deletion/deletion_yml_step.hpp"
#include "ops/deletion/process_row_deletion.hpp"
#include "ops/deletion/tracked_process_recovery.hpp"
#include "project_config/project_yml_hash.hpp"

namespace plax {
namespace {

using StepResult = std::expected<void, ProcessOperationError>;

ProcessOperationError failed(std::string message) {
  return ProcessOperationError::operation_failed(std::move(message));
}

constexpr std::string_view kSetRuntimeFlag =
    "UPDATE ordinary_process_deletion_intents SET runtime_cleanup_completed = 1, "
    "updated_at = datetime('now') WHERE process_id = ?1";
constexpr std::string_view kSetActorFlag =
    "UPDATE ordinary_process_deletion_intents SET actor_cleanup_completed = 1, "
    "updated_at = datetime('now') WHERE process_id = ?1";

// Sets one completion flag as a single statement outside any transaction.
StepResult set_flag(ProcessDatabase& database, int64_t process_id, std::string_view sql,
                    std::string_view during) {
  auto changed = with_process_database(database, [&](sqlite::Connection& connection) {
    return DbResult<int64_t>(connection.execute(sql, process_id));
  });
  if (!changed) return std::unexpected(failed(changed.error().display()));
  if (*changed == 0) {
    return std::unexpected(failed(fmt::format(
        "Ordinary process deletion intent {} disappeared during {}", process_id, during)));
  }
  return {};
}

// Each id in double quotes (quotes and backslashes escaped), in brackets.
std::string quoted_list(const std::vector<std::string>& ids) {
  std::string text = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    for (char c : ids[i]) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "]";
}

StepResult runtime_cleanup(ProcessRemovalRuntime& runtime,
                           const OrdinaryProcessDeletionIntent& intent) {
  const int64_t id = intent.process_id;
  runtime.clear_process_attention(id);
  runtime.mark_summary_process_closed(id);
  if (runtime.refresh_process_snapshot(id)) {
    if (auto stopped = runtime.stop_process_exact(id, nullptr); !stopped) {
      return std::unexpected(failed(stopped.error()));
    }
  }
  runtime.clear_process_attention(id);
  const std::array<int64_t, 1> closing{id};
  if (auto cancelled = runtime.cancel_timers_for_closing_processes(closing, {}); !cancelled) {
    return std::unexpected(failed(cancelled.error()));
  }
  if (auto reconciled =
          reconcile_tracked_processes(runtime.pid_tracker(), id, intent.spawned_process_ids);
      !reconciled) {
    return std::unexpected(failed(fmt::format("Failed to reconcile tracked process {}: {}", id,
                                              reconciled.error().display())));
  }
  runtime.retire_process_registration(id);
  return set_flag(runtime.process_database(), id, kSetRuntimeFlag, "runtime cleanup");
}

StepResult actor_cleanup(ProcessRemovalRuntime& runtime,
                         const OrdinaryProcessDeletionIntent& intent) {
  const int64_t id = intent.process_id;
  {
    auto held = runtime.actor_cleanup_lock().lock_ignoring_poison();
    const std::array<int64_t, 1> closed{id};
    runtime.unbind_closed_process_sessions(closed);
  }
  const auto drained = cleanup_deleted_process_channels(runtime);
  auto outbox = load_deletion_blockers(runtime.process_database());
  if (!outbox) return std::unexpected(failed(outbox.error().display()));
  // An actor whose entry still waits on other processes finishes in the outbox later.
  std::vector<std::string> pending;
  for (const DeletionBlocker& entry : *outbox) {
    if (entry.blocking_process_ids.empty() &&
        std::ranges::binary_search(intent.actor_ids, entry.actor_id)) {
      pending.push_back(entry.actor_id);
    }
  }
  if (!pending.empty()) {
    return std::unexpected(failed(
        fmt::format("Actor cleanup remains pending for process {} actors {}: {}", id,
                    quoted_list(pending), drained ? "cleanup made no progress" : drained.error())));
  }
  if (!drained) {
    log_info("Processes", "Unrelated actor cleanup remains pending after deleting process {}: {}",
             id, drained.error());
  }
  return set_flag(runtime.process_database(), id, kSetActorFlag, "actor cleanup");
}

StepResult row_step(ProcessRemovalRuntime& runtime, const OrdinaryProcessDeletionIntent& intent,
                    std::vector<MutationEffect>& effects) {
  const int64_t id = intent.process_id;
  if (!intent.process_row_deleted) {
    if (auto deleted = delete_deletion_process_row(runtime.process_database(), id); !deleted) {
      return std::unexpected(failed(deleted.error().display()));
    }
    const std::array<int64_t, 1> ids{id};
    runtime.clear_notification_attention(ids);
  }
  push_mutation_effect(effects, ProcessesClosed{intent.project_id, {id}});
  return {};
}

}  // namespace

std::expected<void, std::string> cleanup_deleted_process_channels(ProcessRemovalRuntime& runtime) {
  auto held = runtime.actor_cleanup_lock().lock_ignoring_poison();
  return runtime.drain_actor_cleanup_outbox();
}

std::expected<OrdinaryProcessDeletionIntent, ProcessOperationError>
continue_ordinary_process_deletion(ProcessRemovalRuntime& runtime, int64_t process_id,
                                   std::vector<MutationEffect>& effects) {
  ProcessDatabase& database = runtime.process_database();
  auto intent = require_ordinary_deletion_intent(database, process_id);
  if (!intent) return intent;
  if (intent->process_row_deleted) {
    const std::array<int64_t, 1> ids{process_id};
    runtime.clear_notification_attention(ids);
  }
  if (!intent->runtime_cleanup_completed) {
    if (auto done = runtime_cleanup(runtime, *intent); !done) return std::unexpected(done.error());
    intent = require_ordinary_deletion_intent(database, process_id);
    if (!intent) return intent;
  }
  if (!intent->actor_cleanup_completed) {
    if (auto done = actor_cleanup(runtime, *intent); !done) return std::unexpected(done.error());
  }
  if (auto yml = run_deletion_yml_step(database, process_id, effects); !yml) {
    return std::unexpected(failed(yml.error().display()));
  }
  intent = require_ordinary_deletion_intent(database, process_id);
  if (!intent) return intent;
  if (auto rows = row_step(runtime, *intent, effects); !rows) return std::unexpected(rows.error());

  intent = require_ordinary_deletion_intent(database, process_id);
  if (!intent) return intent;
  auto finished = finish_ordinary_process_deletion(database, process_id);
  if (!finished) return std::unexpected(failed(finished.error().display()));
  if (!*finished) {
    return std::unexpected(failed(fmt::format(
        "Ordinary process deletion {} did not reach its verified target state", process_id)));
  }
  return intent;
}

std::expected<OrdinaryProcessDeletionIntent, ProcessOperationError> run_ordinary_deletion_steps(
    ProcessRemovalRuntime& runtime, AdmittedOrdinaryDeletion deletion,
    std::vector<MutationEffect>& effects) {
  const int64_t process_id = deletion.intent.process_id;
  std::optional<RemovalLock::Guard> yml_lock;
  if (deletion.intent.remove_from_yml) {
    auto taken = project_yml_mutation_lock().lock();
    if (!taken) {
      deletion.admission.reset();
      return std::unexpected(failed("plax.yml mutation lock poisoned"));
    }
    yml_lock.emplace(std::move(*taken));
  }
  std::expected<OrdinaryProcessDeletionIntent, ProcessOperationError> outcome;
  {
    auto mutation = runtime.mutation_lock().lock_ignoring_poison();
    outcome = continue_ordinary_process_deletion(runtime, process_id, effects);
  }
  runtime.notify_process_rows_changed();
  yml_lock.reset();
  deletion.admission.reset();
  return outcome;
}

DbResult<void> delete_deletion_process_row(ProcessDatabase& database, int64_t process_id) {
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<void> {
        auto intent = load_ordinary_deletion_intent(connection, process_id);
        if (!intent) return std::unexpected(intent.error());
        if (!*intent) {
          return std::unexpected(ProcessDatabaseError::not_found(
              fmt::format("Ordinary process deletion intent {} no longer exists", process_id)));
        }
        const OrdinaryProcessDeletionIntent& found = **intent;
        if (!found.yml_removed || !found.runtime_cleanup_completed ||
            !found.actor_cleanup_completed) {
          return std::unexpected(ProcessDatabaseError::validation(fmt::format(
              "Ordinary process deletion {} is not ready to delete its process row", process_id)));
        }
        if (auto deleted = delete_process_rows(connection, process_id); !deleted) {
          return std::unexpected(deleted.error());
        }
        auto flagged = connection.execute(
            "UPDATE ordinary_process_deletion_intents SET process_row_deleted = 1, "
            "updated_at = datetime('now') WHERE process_id = ?1",
            process_id);
        if (!flagged) return std::unexpected(flagged.error());
        return {};
      });
}

DbResult<bool> finish_ordinary_process_deletion(ProcessDatabase& database, int64_t process_id) {
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<bool> {
        auto intent = load_ordinary_deletion_intent(connection, process_id);
        if (!intent) return std::unexpected(intent.error());
        if (!*intent) return false;
        const OrdinaryProcessDeletionIntent& found = **intent;
        if (!found.yml_removed || !found.runtime_cleanup_completed ||
            !found.actor_cleanup_completed || !found.process_row_deleted) {
          return false;
        }
        auto row = connection.query_scalar<int64_t>(
            "SELECT EXISTS(SELECT 1 FROM processes WHERE id = ?1)", process_id);
        if (!row) return std::unexpected(row.error());
        auto tracked = connection.query_scalar<int64_t>(
            "SELECT EXISTS(SELECT 1 FROM spawned_processes WHERE id IN (SELECT spawned_process_id "
            "FROM ordinary_process_deletion_spawned_processes WHERE process_id = ?1))",
            process_id);
        if (!tracked) return std::unexpected(tracked.error());
        if (*row != 0 || *tracked != 0) return false;
        auto deleted = connection.execute(
            "DELETE FROM ordinary_process_deletion_intents WHERE process_id = ?1", process_id);
        if (!deleted) return std::unexpected(deleted.error());
        return *deleted > 0;
      });
}

}  // namespace plax
