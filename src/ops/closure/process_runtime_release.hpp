#pragma once

// Releasing what the runtime keeps in memory for a process that is deleted or closed for
// good: its lifecycle entry, its registration with the process manager and the manager's
// per-process workers, the MCP sessions tied to it, its summary state, and the clean-up
// record of the actors that must let go of it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/process_database.hpp"
#include "error.hpp"
#include "ops/closure/mcp_session_bindings.hpp"
#include "ops/closure/summary_process_states.hpp"
#include "process/manager/process_manager.hpp"

namespace plax {

inline constexpr std::chrono::seconds kProcessCloseLifecycleDeadline{5};
/// Registry removal attempts that only yield before each retry sleeps 1 ms.
inline constexpr int kRegistryRemovalYields = 8;

/// Marks the processes closing and waits up to 5 s for their lifecycle work to end.
/// Error: "Process close lifecycle deadline exceeded; close did not complete for process
/// IDs [a, b]", listing the ids whose work had not ended.
std::expected<void, AppError> close_process_lifecycles(const ProcessManager& manager,
                                                       std::span<const int64_t> process_ids);

/// Releases everything the manager keeps for a process that is gone; problems only reach
/// the log. A process whose lifecycle close did not complete keeps its runtime state.
void retire_process_registration(const ProcessManager& manager, int64_t process_id);

struct UnboundSessions {
  /// Sessions whose tie changed, sorted.
  std::vector<std::string> session_ids;
  /// Their actors, sorted.
  std::vector<std::string> actor_ids;
  /// The actors of those sessions now tied to no process at all, sorted.
  std::vector<std::string> released_actor_ids;
};

/// Clears the sessions' bound and detected ties to the given processes.
UnboundSessions unbind_closed_process_sessions(McpSessionRegistry& registry,
                                               std::span<const int64_t> process_ids);

/// Records the clean-up of `actor_id` blocked by `blocking_process_ids` in its own
/// immediate transaction.
DbResult<void> commit_actor_cleanup(ProcessDatabase& database, std::string_view actor_id,
                                    std::span<const int64_t> blocking_process_ids);

/// Marks the process closed in the summary scheduler and wakes its sweeper; nothing when
/// the scheduler's lock is poisoned.
void mark_summary_process_closed(SummaryScheduler& scheduler, int64_t process_id);

}  // namespace plax
