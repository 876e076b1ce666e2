#pragma once

// Closing the exit delivery coordinator at shutdown: it stops taking new work, lets the
// deliveries it accepted finish for a short time, drops what is still unfinished and has
// its worker joined; the statistics sampler is stopped and joined at the same moment.

#include <chrono>
#include <optional>

#include "process/manager/exit_delivery_coordinator.hpp"
#include "process/manager/process_manager.hpp"

namespace plax {

/// How long accepted deliveries may still finish once the coordinator is closing, and how
/// long the idle wait after that lasts.
inline constexpr std::chrono::milliseconds kExitDeliveryDrain{250};

/// Sets the coordinator closing (drain deadline now + 250 ms) and stops the sampler; true
/// when the coordinator still has to be finished, false (worker joined) when it was closed.
bool begin_exit_delivery_shutdown(const ProcessManager& manager);

/// Drains until the deadline, force-closes what is left, waits for idle, joins the worker
/// and marks the coordinator closed. Only after `begin_exit_delivery_shutdown` said true.
void finish_exit_delivery_shutdown(const ProcessManager& manager);

/// Drops every pending delivery not in its last state and the second pending table,
/// withdrawing the keys of dropped exit deliveries; their waiters see no result.
void force_close_exit_delivery(ExitDeliveryCoordinator& coordinator);
/// Waits up to 250 ms for the coordinator to become idle; never fails.
void await_exit_delivery_idle(ExitDeliveryCoordinator& coordinator);
void join_exit_delivery_worker(const ProcessManager& manager);
void mark_exit_delivery_closed(ExitDeliveryCoordinator& coordinator);

/// Armed once `begin_exit_delivery_shutdown` said true: an operation that leaves before its
/// finish step ended still closes the coordinator (force-close, idle wait, join, closed).
class ExitDeliveryCloseGuard {
 public:
  explicit ExitDeliveryCloseGuard(const ProcessManager& manager) : manager_(manager) {}
  ExitDeliveryCloseGuard(const ExitDeliveryCloseGuard&) = delete;
  ExitDeliveryCloseGuard& operator=(const ExitDeliveryCloseGuard&) = delete;
  ~ExitDeliveryCloseGuard();

  /// The finish step ended: nothing is left to do on the way out.
  void disarm() { manager_.reset(); }

 private:
  std::optional<ProcessManager> manager_;
};

}  // namespace plax
