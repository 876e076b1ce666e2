#pragma once

// Exact stops, kills and observations of the managed processes through their control
// owners, ordered by the exit delivery coordinator: a stop or kill is first submitted
// (its run's lifecycle claim and pending delivery, a lifecycle delivery reservation and
// the process's exact control), then a whole batch of them is delivered under one
// deadline, and the exits they cause are completed by the manager's exit handling.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "process/instance/process_control_owner.hpp"
#include "process/manager/exact_exit_completion.hpp"
#include "process/manager/lifecycle_tokens.hpp"
#include "process/manager/process_manager.hpp"

namespace plax {

/// One process's exact control as a sweep copies it: its owner's queue, the text the owner
/// was registered with (printed as the project) and the instance it serves.
struct ExactControlEntry {
  int64_t process_id = 0;
  std::shared_ptr<ProcessControlQueue> queue;
  std::string label;
  ProcessInstanceHandle instance;
};

/// Starts a control owner for every registered instance that has none (or whose owner
/// serves another instance) when the registry lock is free, then copies the owners.
std::vector<ExactControlEntry> snapshot_exact_control_owners(const ProcessManager& manager);

/// What a submitted stop or kill holds until its exit is presented.
struct ExactExitSubmission {
  lifecycle::ExactControlReservation control;
  lifecycle::LifecycleClaim claim;
  lifecycle::LifecycleDeliveryReservation delivery;
};

/// The close admission of the root of a closing process tree, which lets the members of
/// that tree complete their exits while they are closing.
struct CloseAuthority {
  int64_t root_process_id = 0;
  uint64_t token = 0;
};

/// Registers an exact stop or kill of `entry`'s run. Errors: "Could not complete exact exit
/// for process {id}: {reason}", or "Process {id} is closing; refusing unrelated manager
/// exit delivery" when the process is closing and `authority` is not a live close
/// admission of its root.
std::expected<ExactExitSubmission, AppError> submit_exact_exit_delivery(
    const ProcessManager& manager, const ExactControlEntry& entry, ProcessControlKind purpose,
    std::optional<CloseAuthority> authority = std::nullopt);

/// The OS process a delivery saw: its pid and process group.
struct SpawnedOsProcess {
  uint32_t pid = 0;
  std::optional<uint32_t> process_group;
};

/// What delivering one action found.
struct ExitDeliveryRecord {
  ProcessInstanceHandle handle;
  std::string name;
  std::optional<uint32_t> pid;
  int64_t process_id = 0;
  std::optional<SpawnedOsProcess> spawned;
  /// This kill ended the process.
  bool killed = false;
  /// The process's exit was observed within the deadline.
  bool exited = false;
};

struct ExitDeliveryOutcome {
  int64_t process_id = 0;
  std::string label;
  /// Nothing: the exact control gave up before the deadline.
  std::optional<ExitDeliveryRecord> delivered;
};

/// Delivers `action` to every entry and waits until each has an outcome or `deadline`
/// passes; one outcome per entry, in order. A stop whose process has not ended yet is
/// observed again until the deadline.
std::vector<ExitDeliveryOutcome> run_exit_delivery_batch(
    const std::vector<ExactControlEntry>& batch, ProcessControlKind action,
    std::chrono::steady_clock::time_point deadline);

/// The manager's exit handling of an exact exit: it takes the exit transition the
/// instance latched and records the process's last snapshot.
class ManagerExitClaimHandler : public ExitClaimHandler {
 public:
  explicit ManagerExitClaimHandler(ProcessManager manager) : manager_(std::move(manager)) {}
  ExitClaimResult process_exit_claim(InFlightExitClaim& claim) override;
  bool record_agent_session_observation(const InFlightExitClaim& claim) override;

 private:
  ProcessManager manager_;
};

/// `complete_exact_exit` for the manager with its claim.
std::expected<ExactExitOutcome, AppError> present_exact_exit(const ProcessManager& manager,
                                                             int64_t process_id,
                                                             const ProcessInstanceHandle& handle,
                                                             std::optional<std::string> reason,
                                                             lifecycle::LifecycleClaim claim);

}  // namespace plax
