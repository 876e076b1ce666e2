#pragma once

// The process manager's memory of automatic restarts, one entry per process. It limits how
// often a process is restarted (at most kAutoRestartMaxRestarts within any
// kAutoRestartWindow, a restart exactly one window old still counting), and it makes the
// restart of one exit happen once: each exit delivery that asks for a restart gets one attempt
// record, keyed by its delivery root id, that says how far the restart got and what came of it,
// so a delivery that runs again resumes or republishes instead of restarting twice.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "process/instance/process_instance.hpp"
#include "process/instance/viewer_delivery/runtime_event_delivery.hpp"
#include "process/manager/delivery_notices/delivery_notices.hpp"
#include "process/manager/lifecycle_tokens.hpp"
#include "process/manager/runtime_events/process_status_event.hpp"

namespace plax {

inline constexpr size_t kAutoRestartMaxRestarts = 10;
inline constexpr std::chrono::seconds kAutoRestartWindow{60};
/// Finished attempt records kept per process as history.
inline constexpr size_t kAutoRestartFinishedHistory = 64;

using AutoRestartClock = std::chrono::steady_clock;

/// The permission to deliver a process's lifecycle effects (an active lifecycle delivery):
/// dropping its last reference releases it. The ledger only keeps it and hands it on.
using LifecycleDeliveryHandle = lifecycle::ActiveLifecycleDelivery;

/// The terminal effects taken for a restart's notice, kept so that a delivery that runs
/// again hands the viewers the same batch; the ledger only keeps it.
using RestartTerminalOutput = std::shared_ptr<const TerminalDeliveryBatch>;

/// The restart was counted and may be launched.
struct RestartAdmitted {};
/// The new run is being launched.
struct RestartStaged {};
/// The limit refused the restart; the terminal output of its notice once taken.
struct RestartExhausted {
  RestartTerminalOutput output;
};
/// The new run started: what is published for it.
struct RestartStarted {
  std::vector<TerminalRuntimeEvent> status_notices;
  std::vector<TerminalRuntimeEvent> snapshot_required_notices;
  std::optional<uint32_t> child_pid;
  ProcessInstanceHandle instance;
};
/// The restart failed: the exited run's change to failed and its terminal output.
struct RestartFailed {
  ProcessStatusChanged status_changed;
  RestartTerminalOutput output;
  std::vector<TerminalRuntimeEvent> status_notices;
  ProcessInstanceHandle instance;
};
/// Given up with nothing to publish.
struct RestartAbandoned {};

using RestartAttemptState = std::variant<RestartAdmitted, RestartStaged, RestartExhausted,
                                         RestartStarted, RestartFailed, RestartAbandoned>;

enum class AutoRestartAdmission : uint8_t { Admitted, Exhausted };

/// A copy of one attempt record.
struct RestartAttemptView {
  RestartAttemptState state;
  bool finished = false;
  bool holds_lifecycle_delivery = false;
};

class AutoRestartLedger {
 public:
  /// Counts a restart of `process_id` for the delivery `root_id` unless the window is full,
  /// and appends the attempt record (admitted or exhausted). Failed launches stay counted.
  AutoRestartAdmission admit(int64_t process_id, std::string_view root_id,
                             AutoRestartClock::time_point now);

  std::optional<RestartAttemptView> lookup(int64_t process_id, std::string_view root_id) const;

  /// The launch begins: the record becomes staged.
  void mark_staged(int64_t process_id, std::string_view root_id);
  /// A launch dropped before activation: the record is admitted and unfinished again, so the
  /// next run of the delivery launches without counting again.
  void return_to_admitted(int64_t process_id, std::string_view root_id);

  /// Keeps `delivery` in an unfinished record that holds none; otherwise releases it: false.
  bool store_delivery(int64_t process_id, std::string_view root_id,
                      LifecycleDeliveryHandle delivery);
  /// Stores a started or failed outcome with its delivery, under the rule of `store_delivery`.
  bool store_outcome(int64_t process_id, std::string_view root_id, RestartAttemptState outcome,
                     LifecycleDeliveryHandle delivery);
  /// Keeps the terminal output of an exhausted record; false when it is no longer exhausted.
  bool store_exhausted_output(int64_t process_id, std::string_view root_id,
                              RestartTerminalOutput output);

  /// Hands the record's lifecycle delivery to `slot` and finishes the record. True when handed
  /// now or by an earlier run; false when the slot is taken or there is nothing to hand.
  bool finish(int64_t process_id, std::string_view root_id, LifecycleDeliveryHandle& slot);
  /// Gives the attempt up; its lifecycle delivery is released.
  void abandon(int64_t process_id, std::string_view root_id);

  /// Forgets the entries of processes that are not in `registered`.
  void retain_processes(const std::set<int64_t>& registered);

  /// Restarts of `process_id` still counted, and its attempt records.
  size_t counted_restarts(int64_t process_id) const;
  std::vector<std::string> attempt_roots(int64_t process_id) const;

 private:
  struct Attempt {
    std::string root_id;
    RestartAttemptState state;
    LifecycleDeliveryHandle delivery;
    bool finished = false;
  };
  struct Entry {
    std::deque<AutoRestartClock::time_point> restarts;
    std::deque<Attempt> attempts;
  };

  /// The record of `root_id` in the entry of `process_id`, const or not with `entries`.
  template <typename Entries>
  static auto* find_in(Entries& entries, int64_t process_id, std::string_view root_id);
  static void prune_finished(Entry& entry);

  mutable std::mutex mutex_;
  std::map<int64_t, Entry> entries_;
};

}  // namespace plax
