#pragma once

// One auto-restart attempt: the run it launches and the ledger record it answers to. Every way
// out leaves the registry and the record consistent: a run that never became active is
// killed, and the record is either given up, holds the attempt's outcome, or goes back to
// admitted so that the same delivery may launch again.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "db/pid_tracker.hpp"
#include "process/instance/launch_rollback/unactivated_launch_rollback.hpp"
#include "process/manager/auto_restart/auto_restart_ledger.hpp"
#include "process/manager/process_registry.hpp"
#include "process/manager/restart_watcher_registry.hpp"

namespace plax {

/// What an attempt rolls back through. Borrowed: they outlive the attempt.
struct AutoRestartAttemptLinks {
  ProcessRegistry* registry = nullptr;
  RestartWatcherRegistry* restart_watchers = nullptr;
  UnactivatedLaunchReleases* releases = nullptr;
  /// Forgets the rows of a killed child; may be absent.
  PidTracker* pid_tracker = nullptr;
  AutoRestartLedger* ledger = nullptr;
};

class AutoRestartAttempt {
 public:
  AutoRestartAttempt(int64_t process_id, std::string root_id, ProcessInstance staged,
                     ProcessInstanceHandle previous, AutoRestartAttemptLinks links);
  AutoRestartAttempt(const AutoRestartAttempt&) = delete;
  AutoRestartAttempt& operator=(const AutoRestartAttempt&) = delete;
  /// Not activated: the launch is rolled back with the previous run restored, and the record
  /// goes back to admitted.
  ~AutoRestartAttempt();

  /// The staged run while it is staged, for its launch.
  ProcessInstance* staged();
  /// Shares the staged run; the attempt keeps a reference. Installing twice stops the
  /// program: it would launch a second child for one attempt.
  ProcessInstanceHandle install_staged_instance();
  /// Kills the child of a run that did not become active. With `restore_previous`, the
  /// previous run takes the registry slot back when the slot still holds this run; without,
  /// the run is aborted (and its restart watcher removed when it was registered).
  void rollback_unactivated_launch(bool restore_previous);

  /// Rolls back without restoring and gives the record up.
  void abandon();
  /// Lets go of the run without killing it (it stopped on its own) and gives the record up.
  void release();
  /// Stores the outcome with its delivery in an unfinished record that holds none; the
  /// attempt then counts as activated. Otherwise the delivery is released: false. A failure
  /// first rolls the launch back without restoring.
  bool record_started(RestartStarted started, lifecycle::ActiveLifecycleDelivery delivery);
  bool record_failure(RestartFailed failed, lifecycle::ActiveLifecycleDelivery delivery);

  bool activated() const { return activated_; }

 private:
  struct Taken {};
  using Holding = std::variant<ProcessInstance, ProcessInstanceHandle, Taken>;

  bool record_outcome(RestartAttemptState outcome, lifecycle::ActiveLifecycleDelivery delivery);

  int64_t process_id_;
  std::string root_id_;
  Holding holding_;
  ProcessInstanceHandle previous_;
  AutoRestartAttemptLinks links_;
  bool activated_ = false;
};

}  // namespace plax
