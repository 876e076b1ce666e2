#pragma once

// Cancelling the timers of closing processes, projects and actors: every pending timer that
// belongs to a closing project, targets or waits on a closing process, or is owned by a
// closing actor is cancelled with its open outbox rows settled, in one write transaction.
// The runtime around the store closes the project gates first and, after the commit,
// forgets the cancelled ids, cancels the matching queued input deliveries and announces
// the change.

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

/// The inputs as ordered sets; ids that are not positive are left out.
struct ClosingSets {
  std::set<int64_t> project_ids;
  std::set<int64_t> process_ids;
  std::set<std::string> actor_ids;
  bool empty() const { return project_ids.empty() && process_ids.empty() && actor_ids.empty(); }
};

ClosingSets closing_sets(std::span<const int64_t> project_ids, std::span<const int64_t> process_ids,
                         std::span<const std::string> actor_ids);

/// What the runtime does around the store step: the project gates, the in-memory timer ids,
/// the per-target input queues with their writers, and the timer worker and front end.
class ClosingCleanupRuntime {
 public:
  virtual ~ClosingCleanupRuntime() = default;
  /// Waits until no blocker holds the project, then marks its gate closed.
  virtual void close_project_gate(int64_t project_id) = 0;
  virtual void forget_timer_ids(std::span<const int64_t> timer_ids) = 0;
  /// Records the closing processes and actors and cancels the matching queued deliveries,
  /// interrupting a write blocked on one; the number newly cancelled.
  virtual uint64_t cancel_queued_deliveries(const ClosingSets& closing) = 0;
  /// Wakes the timer worker and sends "timer-state-changed".
  virtual void publish_timer_state_changed() = 0;
};

struct ClosingTimerCancellation {
  std::vector<int64_t> cancelled_timer_ids;
  uint64_t cancelled_in_memory_deliveries = 0;
};

/// Cancels the pending timers that match the closing sets. Without a store only the gates
/// are closed. The failure text is "failed to cancel timers for closing processes: {}".
std::expected<ClosingTimerCancellation, std::string> cancel_timers_for_closing_processes(
    ClosingCleanupRuntime& runtime, AgentChannelsStore* store, std::span<const int64_t> project_ids,
    std::span<const int64_t> process_ids, std::span<const std::string> actor_ids);

}  // namespace plax::agent_channels
