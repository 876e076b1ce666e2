#pragma once

// What removing a process needs from the running host, beyond the databases: the close
// admission and lifecycle of the process manager, exact stop, the in-memory registries
// (attention, summaries, MCP sessions), the coordination store and the change outlets.
// The node runtime implements it; the removal code stays plain and testable on top.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/poison_mutex.hpp"
#include "db/pid_tracker.hpp"
#include "db/process_database.hpp"
#include "ops/mutation_effects/mutation_effect.hpp"

namespace plax {

/// A lock without data whose poisoned state its holders ignore.
using RemovalLock = PoisonMutex<std::monostate>;

/// The guard that keeps any second close or deletion of one process out while it is held;
/// releasing it (destruction) lets the next one in.
class CloseAdmissionLease {
 public:
  virtual ~CloseAdmissionLease() = default;
  virtual int64_t process_id() const = 0;
};
using HeldCloseAdmission = std::unique_ptr<CloseAdmissionLease>;

/// The OS ids of a live instance, as its fresh snapshot reports them.
struct LiveInstanceIds {
  std::optional<int32_t> pid;
  std::optional<int32_t> pgid;
};

/// One MCP session and the processes it is attached to.
struct McpSessionAttachment {
  std::string session_id;
  std::optional<int64_t> bound_process_id;
  std::optional<int64_t> detected_process_id;
};

class ProcessRemovalRuntime {
 public:
  virtual ~ProcessRemovalRuntime() = default;

  virtual ProcessDatabase& process_database() = 0;
  virtual PidTracker& pid_tracker() = 0;
  /// Held while process rows change structurally (deletion steps, closures, disposal).
  virtual RemovalLock& mutation_lock() = 0;
  /// Held while actors and their blockers are collected and while sessions are bound.
  virtual RemovalLock& actor_cleanup_lock() = 0;

  /// Takes the close admission of a process within the lifecycle coordinator's deadline;
  /// the failure is the coordinator's text.
  virtual std::expected<HeldCloseAdmission, std::string> admit_process_close(
      int64_t process_id) = 0;
  /// Closes the lifecycles of the processes, waiting at most 5 s.
  virtual std::expected<void, std::string> close_process_lifecycles(
      std::span<const int64_t> process_ids) = 0;

  /// A fresh snapshot of the live instance; nothing when the process has none.
  virtual std::optional<LiveInstanceIds> refresh_process_snapshot(int64_t process_id) = 0;
  /// Stops exactly the instance of the process (escalating to a kill), under `authority`
  /// when a closure holds one; the failure's display text.
  virtual std::expected<void, std::string> stop_process_exact(
      int64_t process_id, const CloseAdmissionLease* authority) = 0;
  /// Removes the process from the process manager once its lifecycle is closed.
  virtual void retire_process_registration(int64_t process_id) = 0;

  /// Removes the process's entry from the attention registry and announces it.
  virtual void clear_process_attention(int64_t process_id) = 0;
  /// Removes the processes from the notification-attention registry (announcing a change).
  virtual void clear_notification_attention(std::span<const int64_t> process_ids) = 0;
  /// Marks the process closed in the summary scheduler.
  virtual void mark_summary_process_closed(int64_t process_id) = 0;
  /// Every known MCP session with its attachments, read under the registry's lock.
  virtual std::vector<McpSessionAttachment> mcp_session_attachments() = 0;
  /// Detaches the MCP sessions bound to the processes.
  virtual void unbind_closed_process_sessions(std::span<const int64_t> process_ids) = 0;

  /// Cancels the pending timers of closing processes and actors in the coordination
  /// store; "Agent channels are not initialized" (or the store's start-up failure) when
  /// there is no store, else "failed to cancel timers for closing processes: {}".
  virtual std::expected<void, std::string> cancel_timers_for_closing_processes(
      std::span<const int64_t> process_ids, std::span<const std::string> actor_ids) = 0;
  /// Gives up every lock lease of the actors.
  virtual std::expected<void, std::string> release_actor_leases(
      std::span<const std::string> actor_ids) = 0;
  /// Drains the deferred actor clean-up outbox on a clean-up connection to the channels
  /// store: actors whose blocking processes are gone lose their leases and timers and
  /// leave the outbox. The caller holds the actor-cleanup lock.
  virtual std::expected<void, std::string> drain_actor_cleanup_outbox() = 0;

  /// Tells interested views that process rows changed.
  virtual void notify_process_rows_changed() = 0;
  /// Sends one committed change to the front end.
  virtual void emit_mutation_effect(const MutationEffect& effect) = 0;
};

}  // namespace plax
