#pragma once

// Delivers a process's agent-state changes to the front end in order: one pending state,
// newer replacing older, emitted by a worker thread the dispatcher owns (and joins at
// shutdown), or on the caller's thread when no worker can run.
//
// Lock order: the analyzer lock before the state lock; the emission lock before the state
// lock; the handle lock always alone.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "process/instance/agent_state/agent_state_value.hpp"

namespace plax {

/// Emits one front-end event by name with its JSON payload text.
using AgentStateEventEmitter = std::function<std::expected<void, std::string>(
    std::string_view event, const std::string& payload)>;

/// The "agent-state-changed" payload.
std::string agent_state_changed_payload(int64_t process_id, bool planning, bool idle, bool blocked);

/// The worker's thread name for a process, within Linux's 15 bytes.
std::string agent_state_dispatch_thread_name(int64_t process_id);

class AgentStateDispatcher {
 public:
  explicit AgentStateDispatcher(int64_t process_id);
  AgentStateDispatcher(const AgentStateDispatcher&) = delete;
  AgentStateDispatcher& operator=(const AgentStateDispatcher&) = delete;
  /// Shuts down: the worker is stopped and joined.
  ~AgentStateDispatcher();

  /// Binds the dispatcher to run `epoch` (the current one, or the next with a clean slot);
  /// `emitter` replaces the stored one when given. False when the epoch is refused.
  bool configure(uint64_t epoch, std::optional<AgentStateEventEmitter> emitter);

  /// Takes `value` as the pending state when the dispatcher is active for `run_epoch` and
  /// `sequence` is newer than the last accepted one. Called with the analyzer lock held;
  /// never emits.
  bool record(uint64_t run_epoch, uint64_t sequence, AgentStateValue value);

  /// Has the pending state emitted: wakes the worker (starting it first when needed), or
  /// emits on this thread once no worker can be used. Never called with the analyzer lock held.
  void dispatch();

  /// Inactive, no pending state, no emitter; the worker is stopped and joined.
  void shutdown();

  /// Whether a worker thread is running (for tests and diagnostics).
  bool has_worker() const;

 private:
  struct Shared;
  enum class Worker { None, Running, Inline };

  static void emit_pending(Shared& shared);
  static void run_worker(Shared& shared);

  std::shared_ptr<Shared> shared_;
  mutable std::mutex handle_lock_;
  Worker worker_ = Worker::None;
  std::thread thread_;
};

}  // namespace plax
