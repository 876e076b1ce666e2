#include "ops/recovery/project_deletion_retry.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <limits>
#include <vector>

namespace plax {

std::expected<uint64_t, std::string> retry_project_deletion_cleanups(
    ProcessRemovalRuntime& runtime, ProjectDeletionCleanups& cleanups) {
  auto connection = cleanups.open_agent_channels_connection();
  if (!connection) return std::unexpected(connection.error());
  auto projects = load_project_deletion_cleanup_intents(runtime.process_database());
  if (!projects) return std::unexpected(projects.error().display());
  uint64_t completed = 0;
  std::vector<std::string> failures;
  for (int64_t project_id : *projects) {
    if (auto cleaned = (*connection)->apply_project_deletion_cleanup(project_id)) {
      if (completed != std::numeric_limits<uint64_t>::max()) ++completed;
    } else {
      failures.push_back(fmt::format("project {}: {}", project_id, cleaned.error()));
    }
  }
  {
    // Serialises the drain with the deletions and closures that fill the outbox.
    auto held = runtime.actor_cleanup_lock().lock_ignoring_poison();
    if (auto drained = (*connection)->drain_actor_cleanup_outbox(); !drained) {
      failures.push_back(fmt::format("actor cleanup outbox: {}", drained.error()));
    }
  }
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "; ")));
  return completed;
}

}  // namespace plax
