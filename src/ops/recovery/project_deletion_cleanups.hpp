#pragma once

// What the recovery passes need of a project deletion's channel clean-up: a connection to
// the agent-channels store for clean-up work and the store-side steps run over it. The
// pending intents and blockers themselves are read here from the main database.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "db/process_database.hpp"

namespace plax {

/// One clean-up connection to the agent-channels store: the shared one or a private one
/// opened for a pass. Destroying it closes a private connection and releases a shared one.
class ProjectCleanupConnection {
 public:
  virtual ~ProjectCleanupConnection() = default;
  /// Cancels the project's timers and quarantines its actors so nothing fires for it.
  virtual std::expected<void, std::string> quarantine_project(int64_t project_id) = 0;
  /// Removes the project's channel data; completing it removes the intent.
  virtual std::expected<void, std::string> apply_project_deletion_cleanup(int64_t project_id) = 0;
  /// Drains the clean-up of one actor that held a deletion up.
  virtual std::expected<void, std::string> drain_actor_cleanup(const std::string& actor_id) = 0;
  /// Drains the whole deferred actor clean-up outbox once.
  virtual std::expected<void, std::string> drain_actor_cleanup_outbox() = 0;
};

class ProjectDeletionCleanups {
 public:
  virtual ~ProjectDeletionCleanups() = default;
  virtual std::expected<std::unique_ptr<ProjectCleanupConnection>, std::string>
  open_agent_channels_connection() = 0;
};

/// The projects with a pending deletion clean-up intent, ascending.
DbResult<std::vector<int64_t>> load_project_deletion_cleanup_intents(ProcessDatabase& database);

/// The actors whose clean-up a pending project deletion waits on, ascending and distinct.
DbResult<std::vector<std::string>> load_project_deletion_blockers(ProcessDatabase& database);

}  // namespace plax
