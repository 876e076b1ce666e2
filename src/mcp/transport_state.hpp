#pragma once

// The MCP local transport's shared state: what the supervisor records about
// the current listener generation, behind one mutex. Every user takes the lock
// only to read or change these fields.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace plax::mcp {

/// The listening endpoint of one transport generation.
class TransportListener {
 public:
  virtual ~TransportListener() = default;
  /// Where clients connect (the socket path).
  virtual std::string_view endpoint() const = 0;
};

/// The task that runs one generation's listener.
class TransportListenerTask {
 public:
  virtual ~TransportListenerTask() = default;
  /// True once the task has ended, however it ended.
  virtual bool is_finished() const = 0;
};

struct McpTransportState {
  /// Becomes true when the runtime begins to shut down; shared with the runtime.
  std::shared_ptr<const std::atomic<bool>> shutdown_signal;
  /// The shutdown signal as the last readiness probe saw it.
  bool shutdown_observed = false;
  uint64_t generation = 0;
  /// The generation's listener reported that it serves.
  bool ready = false;
  /// The generation failed or is being retired.
  bool failed = false;
  std::unique_ptr<TransportListener> listener;
  std::unique_ptr<TransportListenerTask> listener_task;
  /// The data folder the transport was configured for.
  std::optional<std::filesystem::path> app_data_dir;
};

/// The state behind its mutex. A holder that crashed leaves nothing that the
/// readers cannot use, so there is no poisoned state to report.
class McpTransportShared {
 public:
  explicit McpTransportShared(std::shared_ptr<const std::atomic<bool>> shutdown_signal) {
    state_.shutdown_signal = std::move(shutdown_signal);
  }
  McpTransportShared(const McpTransportShared&) = delete;
  McpTransportShared& operator=(const McpTransportShared&) = delete;

  /// Runs `body(McpTransportState&)` under the state's lock and returns its result.
  template <typename F>
  decltype(auto) with_state(F&& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    return body(state_);
  }

 private:
  std::mutex mutex_;
  McpTransportState state_;
};

}  // namespace plax::mcp
