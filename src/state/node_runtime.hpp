#pragma once

// The runtime object that both hosts build, and its start-up. The shared
// state owns the main database handle and the pid tracker's slots for the
// life of the runtime.

#include <expected>
#include <filesystem>
#include <string>

#include "database/agent_channels_state.hpp"
#include "db/pid_tracker.hpp"
#include "db/process_database.hpp"

namespace plax {

/// Why the runtime start-up stopped.
class NodeRuntimeStartError {
 public:
  enum class Kind { DatabaseOpenFailed, MigrationFailed, PidTrackerFailed, ProcessDatabaseFailed };

  NodeRuntimeStartError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  /// The failing component's own text.
  const std::string& detail() const { return detail_; }
  /// The fixed display text of the variant.
  std::string display() const;

 private:
  Kind kind_;
  std::string detail_;
};

class NodeRuntime {
 public:
  NodeRuntime() = default;
  NodeRuntime(const NodeRuntime&) = delete;
  NodeRuntime& operator=(const NodeRuntime&) = delete;

  ProcessDatabase& process_database() { return process_database_; }
  PidTracker& pid_tracker() { return pid_tracker_; }
  agent_channels::AgentChannelsState& agent_channels() { return agent_channels_; }

 private:
  ProcessDatabase process_database_;
  PidTracker pid_tracker_;
  agent_channels::AgentChannelsState agent_channels_;
};

/// `plax.db` inside a data folder.
std::filesystem::path main_database_path(const std::filesystem::path& app_data_dir);

/// Brings up the main database of the data folder, in order: opens the migration
/// connection, runs the pending migrations on it, opens the pid tracker's connection,
/// installs the shared handle's connection. The first failure stops the start-up. Then
/// opens agent-channels.db; its failure is logged and recorded, and the start goes on.
std::expected<void, NodeRuntimeStartError> start_node_runtime(
    NodeRuntime& runtime, const std::filesystem::path& app_data_dir);

}  // namespace plax
