#pragma once

// When each process last showed activity. Every new run registers before its output is
// collected and gets a generation; an activity stamp must quote it, so a run that was
// replaced cannot stamp its successor's entry.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "common/change_counter.hpp"
#include "common/poison_mutex.hpp"
#include "process/instance/output_events/output_event_links.hpp"
#include "process/instance/process_instance.hpp"

namespace plax {

/// The entry a registration leaves; state 3 is a freshly registered run.
struct ProcessActivityEntry {
  std::chrono::steady_clock::time_point last_activity;
  uint64_t generation = 0;
  uint64_t activity_sequence = 0;
  uint8_t state = 3;
};

class ProcessActivityTable final : public ProcessActivityRegistry {
 public:
  /// A generation for the new run of `process_id`, replacing its entry; nothing once the
  /// table is closed or its counter ran out (which empties the table for good).
  std::optional<uint64_t> register_run(int64_t process_id);
  void touch(int64_t process_id, uint64_t generation) override;
  /// No registration or stamp is taken afterwards.
  void close();

  std::optional<ProcessActivityEntry> entry(int64_t process_id);
  /// Raised (saturating) each time the table empties itself.
  uint64_t epoch() const;
  /// Moves on every registration and stamp; waiters sleep on it.
  const ChangeCounter& changes() const { return changes_; }

  /// For tests: where the next generation comes from.
  void set_counter_for_test(uint64_t counter);

 private:
  struct Tables {
    bool closed = false;
    bool exhausted = false;
    uint64_t counter = 1;
    std::unordered_map<int64_t, ProcessActivityEntry> entries;
  };
  PoisonMutex<Tables> tables_;
  mutable PoisonMutex<uint64_t> epoch_{0};
  ChangeCounter changes_;
};

/// `register_run` of `table` when there is one.
std::optional<uint64_t> register_process_activity(ProcessActivityTable* table, int64_t process_id);

/// Keeps the run's registration in the instance (instance lock held), letting go of the one
/// it held before.
void attach_activity_registration(ProcessInstance& instance,
                                  std::shared_ptr<ProcessActivityTable> table, uint64_t generation);

}  // namespace plax
