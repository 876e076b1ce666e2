#include "ops/deletion/ordinary_deletion_op.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "common/log.hpp"
#include "db/actor_cleanup_outbox.hpp"
#include "ops/deletion/closing_actors.hpp"

namespace plax {
namespace {

constexpr std::string_view kMcpActorPrefix = "mcp-";

struct ProcessFacts {
  int64_t project_id = 0;
  std::string project_path;
  std::string name;
  std::string kind;
  bool in_yml = false;
};

bool is_agent_kind(std::string_view kind) { return kind == "agent" || kind == "universal_agent"; }

std::optional<int32_t> os_id(std::optional<uint32_t> value) {
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

DbResult<void> add_actors(sqlite::Connection& connection, int64_t process_id,
                          const std::vector<std::string>& actors,
                          const std::vector<ActorBlocker>& blockers, std::string_view verb) {
  for (const std::string& actor : actors) {
    auto ran = connection.execute(
        fmt::format("{} INTO ordinary_process_deletion_actors (process_id, actor_id) "
                    "VALUES (?1, ?2)",
                    verb),
        process_id, actor);
    if (!ran) return std::unexpected(ran.error());
  }
  for (const ActorBlocker& blocker : blockers) {
    auto ran = connection.execute(
        fmt::format("{} INTO ordinary_process_deletion_actor_blockers "
                    "(process_id, actor_id, blocking_process_id) VALUES (?1, ?2, ?3)",
                    verb),
        process_id, blocker.actor_id, blocker.blocking_process_id);
    if (!ran) return std::unexpected(ran.error());
  }
  return {};
}

DbResult<void> queue_actor_cleanups(sqlite::Connection& connection,
                                    const std::vector<std::string>& actors,
                                    const std::vector<ActorBlocker>& blockers) {
  for (const std::string& actor : actors) {
    std::vector<int64_t> blocking;
    for (const ActorBlocker& blocker : blockers) {
      if (blocker.actor_id == actor) blocking.push_back(blocker.blocking_process_id);
    }
    if (auto queued = enqueue_actor_cleanup(connection, actor, blocking); !queued) return queued;
  }
  return {};
}

}  // namespace

DbResult<OrdinaryProcessDeletionIntent> record_ordinary_process_deletion(
    sqlite::Connection& connection, int64_t process_id, bool remove_from_yml,
    std::span<const std::string> actor_ids, std::span<const ActorBlocker> blocker_list,
    std::optional<uint32_t> pid, std::optional<uint32_t> pgid) {
  if (process_id < 1) {
    return std::unexpected(ProcessDatabaseError::validation(
        fmt::format("Ordinary process deletion ID must be greater than zero, got {}", process_id)));
  }
  std::vector<std::string> actors(actor_ids.begin(), actor_ids.end());
  std::ranges::sort(actors);
  actors.erase(std::unique(actors.begin(), actors.end()), actors.end());
  if (!actors.empty() && actors.front().empty()) {
    return std::unexpected(
        ProcessDatabaseError::validation("Ordinary process deletion actor IDs cannot be empty"));
  }
  std::vector<ActorBlocker> blockers(blocker_list.begin(), blocker_list.end());
  std::ranges::sort(blockers);
  blockers.erase(std::unique(blockers.begin(), blockers.end()), blockers.end());
  for (const ActorBlocker& blocker : blockers) {
    if (blocker.blocking_process_id < 1) {
      return std::unexpected(ProcessDatabaseError::validation(
          fmt::format("Ordinary process deletion blocker ID must be greater than zero, got {}",
                      blocker.blocking_process_id)));
    }
  }
  for (const ActorBlocker& blocker : blockers) {
    if (!std::ranges::binary_search(actors, blocker.actor_id)) {
      return std::unexpected(ProcessDatabaseError::validation(
          fmt::format("Ordinary process deletion actor blocker {} is not an affected actor",
                      blocker.actor_id)));
    }
  }

  auto existing = load_ordinary_deletion_intent(connection, process_id);
  if (!existing) return std::unexpected(existing.error());

  if (!*existing) {
    auto facts = connection.query_all(
        "SELECT p.project_id, projects.path, p.name, p.kind, p.in_yml FROM processes p "
        "JOIN projects ON projects.id = p.project_id WHERE p.id = ?1",
        [](const sqlite::Statement& row) {
          return ProcessFacts{row.column_int64(0), row.column_text(1), row.column_text(2),
                              row.column_text(3), row.column_int64(4) != 0};
        },
        process_id);
    if (!facts) return std::unexpected(facts.error());
    if (facts->empty()) {
      return std::unexpected(
          ProcessDatabaseError::not_found(fmt::format("Process {} no longer exists", process_id)));
    }
    const ProcessFacts& process = facts->front();
    if (is_agent_kind(process.kind)) {
      return std::unexpected(ProcessDatabaseError::validation(
          fmt::format("Process {} must use the agent-tree close operation", process_id)));
    }
    const bool remove = remove_from_yml && process.in_yml;
    auto inserted = connection.execute(
        "INSERT INTO ordinary_process_deletion_intents (process_id, project_id, project_path, "
        "process_name, process_kind, in_yml, remove_from_yml, yml_removed) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        process_id, process.project_id, process.project_path, process.name, process.kind,
        process.in_yml, remove, !remove);
    if (!inserted) return std::unexpected(inserted.error());
    if (auto snapped = snapshot_spawned_processes(connection, process_id, os_id(pid), os_id(pgid));
        !snapped) {
      return std::unexpected(snapped.error());
    }
    if (auto added = add_actors(connection, process_id, actors, blockers, "INSERT"); !added) {
      return std::unexpected(added.error());
    }
    if (auto queued = queue_actor_cleanups(connection, actors, blockers); !queued) {
      return std::unexpected(queued.error());
    }
    return load_existing_ordinary_deletion_intent(connection, process_id);
  }

  const OrdinaryProcessDeletionIntent& pending = **existing;
  if (auto added = add_actors(connection, process_id, actors, blockers, "INSERT OR IGNORE");
      !added) {
    return std::unexpected(added.error());
  }
  if (!actors.empty() && pending.actor_cleanup_completed) {
    auto reopened = connection.execute(
        "UPDATE ordinary_process_deletion_intents SET actor_cleanup_completed = 0, "
        "updated_at = datetime('now') WHERE process_id = ?1",
        process_id);
    if (!reopened) return std::unexpected(reopened.error());
  }
  if (remove_from_yml && pending.in_yml && !pending.remove_from_yml) {
    auto reopened = connection.execute(
        "UPDATE ordinary_process_deletion_intents SET remove_from_yml = 1, yml_removed = 0, "
        "updated_at = datetime('now') WHERE process_id = ?1",
        process_id);
    if (!reopened) return std::unexpected(reopened.error());
  }
  if (auto snapped = snapshot_spawned_processes(connection, process_id, os_id(pid), os_id(pgid));
      !snapped) {
    return std::unexpected(snapped.error());
  }
  auto intent = load_existing_ordinary_deletion_intent(connection, process_id);
  if (!intent) return intent;
  if (auto queued = queue_actor_cleanups(connection, actors, blockers); !queued) {
    return std::unexpected(queued.error());
  }
  return intent;
}

OrdinaryDeletionActors collect_ordinary_deletion_actors(ProcessRemovalRuntime& runtime,
                                                        int64_t process_id) {
  const std::array<int64_t, 1> ids{process_id};
  OrdinaryDeletionActors result{affected_actor_ids(runtime, ids), {}};
  const std::vector<McpSessionAttachment> sessions = runtime.mcp_session_attachments();
  for (const std::string& actor : result.actor_ids) {
    if (actor.size() <= kMcpActorPrefix.size() || !actor.starts_with(kMcpActorPrefix)) continue;
    const std::string session_id = actor.substr(kMcpActorPrefix.size());
    auto session = std::ranges::find(sessions, session_id, &McpSessionAttachment::session_id);
    if (session == sessions.end()) continue;
    for (std::optional<int64_t> other : {session->bound_process_id, session->detected_process_id}) {
      if (other && *other != process_id) result.blockers.push_back({actor, *other});
    }
  }
  std::ranges::sort(result.blockers);
  result.blockers.erase(std::unique(result.blockers.begin(), result.blockers.end()),
                        result.blockers.end());
  return result;
}

std::expected<AdmittedOrdinaryDeletion, ProcessOperationError> delete_process_op(
    ProcessRemovalRuntime& runtime, int64_t process_id, bool remove_from_yml) {
  auto admission = runtime.admit_process_close(process_id);
  if (!admission)
    return std::unexpected(ProcessOperationError::operation_message(admission.error()));

  DbResult<OrdinaryProcessDeletionIntent> recorded =
      std::unexpected(ProcessDatabaseError::not_initialized());
  {
    auto held = runtime.actor_cleanup_lock().lock_ignoring_poison();
    const OrdinaryDeletionActors actors = collect_ordinary_deletion_actors(runtime, process_id);
    recorded = with_process_database_transaction(
        runtime.process_database(), sqlite::TransactionKind::Immediate,
        [&](sqlite::Connection& connection) {
          return record_ordinary_process_deletion(connection, process_id, remove_from_yml,
                                                  actors.actor_ids, actors.blockers, std::nullopt,
                                                  std::nullopt);
        });
  }
  if (!recorded)
    return std::unexpected(ProcessOperationError::operation_failed(recorded.error().display()));

  const std::array<int64_t, 1> ids{process_id};
  if (auto closed = runtime.close_process_lifecycles(ids); !closed) {
    return std::unexpected(ProcessOperationError::operation_message(fmt::format(
        "Process close lifecycle deadline exceeded; close did not complete for process IDs [{}]",
        process_id)));
  }
  const LiveInstanceIds live =
      runtime.refresh_process_snapshot(process_id).value_or(LiveInstanceIds{});
  auto refreshed = refresh_deletion_spawned_snapshot(runtime.process_database(), process_id,
                                                     live.pid, live.pgid);
  if (!refreshed)
    return std::unexpected(ProcessOperationError::operation_failed(refreshed.error().display()));
  return AdmittedOrdinaryDeletion{std::move(*refreshed), std::move(*admission)};
}

std::expected<OrdinaryProcessDeletionIntent, ProcessOperationError> complete_process_deletion(
    ProcessRemovalRuntime& runtime, AdmittedOrdinaryDeletion deletion) {
  std::vector<MutationEffect> effects;
  auto outcome = run_ordinary_deletion_steps(runtime, std::move(deletion), effects);
  if (!outcome) return outcome;
  for (const MutationEffect& effect : effects) runtime.emit_mutation_effect(effect);
  if (auto drained = cleanup_deleted_process_channels(runtime); !drained) {
    log_info("Projects", "Deferred actor cleanup remains pending: {}", drained.error());
  }
  return outcome;
}

}  // namespace plax
