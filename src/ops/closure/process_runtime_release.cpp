#include "ops/closure/process_runtime_release.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <thread>

#include "common/log.hpp"
#include "db/actor_cleanup_outbox.hpp"
#include "process/manager/runtime_release.hpp"
#include "process/manager/shutdown/final_cleanup.hpp"
#include "process/manager/shutdown/shutdown_fences.hpp"

namespace plax {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(Clock::duration interval) {
  const auto now = Clock::now();
  if (now > Clock::time_point::max() - interval) return now;
  return now + interval;
}

/// The exact-control token registered for `process_id` right now.
std::optional<uint64_t> exact_control_token(lifecycle::ExactControlRegistry& registry,
                                            int64_t process_id) {
  std::lock_guard lock(registry.mutex);
  auto found = registry.entries.find(process_id);
  if (found == registry.entries.end()) return std::nullopt;
  return found->second.token;
}

/// Drops the exact-control entry of `process_id` while it still carries `token`.
void release_exact_control_token(lifecycle::ExactControlRegistry& registry, int64_t process_id,
                                 uint64_t token) {
  {
    std::lock_guard lock(registry.mutex);
    auto found = registry.entries.find(process_id);
    if (found != registry.entries.end() && found->second.token == token) {
      registry.entries.erase(found);
    }
  }
  registry.wake.signal_one();
}

/// Takes the registered instance of `process_id` out of the registry; the exact-control
/// token it was registered under, if any. False: the process has no entry.
std::optional<std::optional<uint64_t>> remove_registration(const ProcessManager& manager,
                                                           int64_t process_id) {
  int attempts = 0;
  while (true) {
    auto found = manager.registry->try_find(process_id);
    if (found && !*found) return std::nullopt;
    if (found) {
      const std::optional<uint64_t> token =
          exact_control_token(*manager.exact_controls, process_id);
      if (manager.registry->remove_registry_instance_if_current(process_id, **found) ==
          RegistryRemoval::Removed) {
        return token;
      }
    }
    ++attempts;
    if (attempts <= kRegistryRemovalYields) {
      std::this_thread::yield();
      continue;
    }
    if (attempts == kRegistryRemovalYields + 1) {
      log_line(fmt::format("Process {}", process_id),
               "Registry changed repeatedly behind its removal admission fence; continuing with "
               "paced revalidation");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void sort_texts(std::vector<std::string>& texts) { std::sort(texts.begin(), texts.end()); }

}  // namespace

std::expected<void, AppError> close_process_lifecycles(const ProcessManager& manager,
                                                       std::span<const int64_t> process_ids) {
  const std::vector<int64_t> remaining = close_lifecycle_coordinator(
      manager, process_ids, deadline_after(kProcessCloseLifecycleDeadline));
  if (remaining.empty()) return {};
  return std::unexpected(AppError::Other{fmt::format(
      "Process close lifecycle deadline exceeded; close did not complete for process IDs {}",
      format_process_id_list(remaining))});
}

void retire_process_registration(const ProcessManager& manager, int64_t process_id) {
  const int64_t ids[] = {process_id};
  if (auto closed = close_process_lifecycles(manager, ids); !closed) {
    log_line("ProcessManager",
             fmt::format("Retaining process {} because close fencing did not complete: {}",
                         process_id, closed.error().display()));
    return;
  }
  const std::optional<std::optional<uint64_t>> removed = remove_registration(manager, process_id);
  if (!removed) return;
  stop_provider_session_worker(*manager.provider_workers, process_id);
  remove_restart_watcher(*manager.restart_watchers, process_id);
  retire_process_viewer_registrations(*manager.viewers, process_id);
  remove_exact_control_owner(*manager.control_owners, process_id);
  remove_process_snapshot(*manager.snapshots, process_id);
  if (*removed) release_exact_control_token(*manager.exact_controls, process_id, **removed);
}

UnboundSessions unbind_closed_process_sessions(McpSessionRegistry& registry,
                                               std::span<const int64_t> process_ids) {
  UnboundSessions result;
  if (process_ids.empty()) return result;
  const std::set<int64_t> closed(process_ids.begin(), process_ids.end());
  const auto in_closed = [&](const std::optional<int64_t>& id) {
    return id.has_value() && closed.contains(*id);
  };
  {
    std::lock_guard lock(registry.mutex);
    for (auto& [session_id, binding] : registry.sessions) {
      const bool bound = in_closed(binding.bound_process_id);
      const bool detected = in_closed(binding.detected_process_id);
      if (!bound && !detected) continue;
      if (bound) binding.bound_process_id.reset();
      if (detected) binding.detected_process_id.reset();
      result.session_ids.push_back(session_id);
      result.actor_ids.push_back(mcp_session_actor_id(session_id));
      if (!binding.bound_process_id && !binding.detected_process_id) {
        result.released_actor_ids.push_back(mcp_session_actor_id(session_id));
      }
    }
  }
  sort_texts(result.session_ids);
  sort_texts(result.actor_ids);
  sort_texts(result.released_actor_ids);
  return result;
}

DbResult<void> commit_actor_cleanup(ProcessDatabase& database, std::string_view actor_id,
                                    std::span<const int64_t> blocking_process_ids) {
  auto guard = lock_process_database(database);
  if (!guard) return std::unexpected(guard.error());
  auto connection = guard->connection_or_error();
  if (!connection) return std::unexpected(connection.error());
  DbResult<void> result = sqlite::with_transaction(
      **connection, sqlite::TransactionKind::Immediate, [&](sqlite::Connection& open) {
        return enqueue_actor_cleanup(open, actor_id, blocking_process_ids);
      });
  if (auto settled = guard->quarantine_if_in_transaction(); !settled) {
    return std::unexpected(settled.error());
  }
  return result;
}

void mark_summary_process_closed(SummaryScheduler& scheduler, int64_t process_id) {
  {
    auto processes = scheduler.processes.lock();
    if (!processes) return;
    (**processes)[process_id] = SummaryProcessState::Closed;
  }
  scheduler.sweeper_wake.signal_all();
}

}  // namespace plax
