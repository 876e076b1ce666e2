#include "process/supervision/activation/auto_restart_attempt.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "common/log.hpp"
#include "process/instance/process_kill.hpp"

namespace plax {
namespace {

std::string area_of(int64_t process_id) { return fmt::format("Process {}", process_id); }

void kill_child(int64_t process_id, ProcessInstance& instance) {
  if (!kill_process_instance(instance, KillWaitMode::Bounded)) {
    log_line(area_of(process_id), "Deferred unactivated launch rollback to background reaper");
  }
}

}  // namespace

AutoRestartAttempt::AutoRestartAttempt(int64_t process_id, std::string root_id,
                                       ProcessInstance staged, ProcessInstanceHandle previous,
                                       AutoRestartAttemptLinks links)
    : process_id_(process_id),
      root_id_(std::move(root_id)),
      holding_(std::move(staged)),
      previous_(std::move(previous)),
      links_(links) {}

AutoRestartAttempt::~AutoRestartAttempt() {
  if (activated_) return;
  rollback_unactivated_launch(true);
  if (links_.ledger) links_.ledger->return_to_admitted(process_id_, root_id_);
}

ProcessInstance* AutoRestartAttempt::staged() { return std::get_if<ProcessInstance>(&holding_); }

ProcessInstanceHandle AutoRestartAttempt::install_staged_instance() {
  auto* staged = std::get_if<ProcessInstance>(&holding_);
  if (!staged) {
    log_line("AutoRestart",
             "internal error: entered unreachable code: auto-restart attempt cannot install its "
             "child twice");
    std::abort();
  }
  auto installed = std::make_shared<ProcessInstanceLock>(std::move(*staged));
  holding_ = installed;
  return installed;
}

void AutoRestartAttempt::rollback_unactivated_launch(bool restore_previous) {
  Holding taken = std::exchange(holding_, Taken{});
  if (auto* staged = std::get_if<ProcessInstance>(&taken)) {
    kill_child(process_id_, *staged);
    return;
  }
  auto* installed = std::get_if<ProcessInstanceHandle>(&taken);
  if (!installed) return;
  if (restore_previous) {
    kill_child(process_id_, *(*installed)->lock_ignoring_poison());
    const bool restored = previous_
                              ? links_.registry->replace_slot(process_id_, installed, previous_)
                              : links_.registry->remove_if_current(process_id_, *installed);
    if (!restored) {
      log_line("AutoRestart",
               fmt::format("Unactivated process {} lost exact registry ownership during rollback",
                           process_id_));
    }
    return;
  }
  const bool removed = abort_unactivated_instance(*links_.registry, *links_.releases,
                                                  links_.pid_tracker, process_id_, *installed);
  if (removed && links_.restart_watchers) {
    links_.restart_watchers->remove_restart_watcher(process_id_);
  }
}

void AutoRestartAttempt::abandon() {
  rollback_unactivated_launch(false);
  if (links_.ledger) links_.ledger->abandon(process_id_, root_id_);
  activated_ = true;
}

void AutoRestartAttempt::release() {
  holding_ = Taken{};
  if (links_.ledger) links_.ledger->abandon(process_id_, root_id_);
  activated_ = true;
}

bool AutoRestartAttempt::record_outcome(RestartAttemptState outcome,
                                        lifecycle::ActiveLifecycleDelivery delivery) {
  if (!links_.ledger) return false;
  // The ledger releases a refused delivery after its own lock.
  if (!links_.ledger->store_outcome(process_id_, root_id_, std::move(outcome),
                                    std::move(delivery))) {
    return false;
  }
  activated_ = true;
  return true;
}

bool AutoRestartAttempt::record_started(RestartStarted started,
                                        lifecycle::ActiveLifecycleDelivery delivery) {
  return record_outcome(std::move(started), std::move(delivery));
}

bool AutoRestartAttempt::record_failure(RestartFailed failed,
                                        lifecycle::ActiveLifecycleDelivery delivery) {
  rollback_unactivated_launch(false);
  return record_outcome(std::move(failed), std::move(delivery));
}

}  // namespace plax
