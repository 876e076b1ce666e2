#pragma once

// The agent-channels slots of the application state and the start-up that fills them:
// open agent-channels.db, apply its connection settings, migrate it, publish the store.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/poison_mutex.hpp"
#include "common/sqlite.hpp"
#include "database/agent_channels_error.hpp"
#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

class AgentChannelsState {
 public:
  struct Slots {
    std::optional<std::filesystem::path> database_path;
    std::optional<std::string> init_error;
    std::shared_ptr<AgentChannelsStore> store;
  };

  /// Held for the whole of an initialisation and while the path slot is set; taken before
  /// the slot mutex by whoever takes both.
  std::mutex& init_lock() { return init_lock_; }
  /// Guards the three slots; its poisoned state is ignored.
  PoisonMutex<Slots>& slots() { return slots_; }

 private:
  std::mutex init_lock_;
  PoisonMutex<Slots> slots_;
};

/// "agent-channels.db" inside a data folder.
std::filesystem::path agent_channels_file(const std::filesystem::path& app_data_dir);

/// The published store, or "Agent channels are not initialized", or the recorded failure.
std::expected<std::shared_ptr<AgentChannelsStore>, std::string> agent_channels_store(
    AgentChannelsState& state);

/// The canonical database path, filled from the data folder when it is still empty.
std::filesystem::path agent_channels_db_path(AgentChannelsState& state,
                                             const std::filesystem::path& app_data_dir);

/// Opens a connection to the file with the store's flags and its connection settings.
AgentResult<sqlite::Connection> open_agent_channels_connection(
    const std::filesystem::path& path, int flags = sqlite::kDefaultOpenFlags);

/// Opens, configures and migrates the file, then publishes the store (or the failure's
/// display text, which it also returns). The path is recorded either way.
std::expected<void, std::string> init_agent_channels_db(AgentChannelsState& state,
                                                        const std::filesystem::path& path);

}  // namespace plax::agent_channels
