#pragma once

// The last record of every process, kept across runs until the process's runtime is
// released, and the merge that keeps a newer statistics sample of a run in place.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "process/instance/process_instance.hpp"
#include "process/manager/process_snapshot.hpp"

namespace plax {

using ProcessSnapshotMap = std::unordered_map<int64_t, ProcessSnapshot>;

/// Puts `snapshot` into `map` under its id. When the stored record is of the same running
/// run (equal run epoch and pid) and holds a newer statistics sample than `snapshot`, the
/// stored sample and its revision are kept.
void merge_process_snapshot(ProcessSnapshotMap& map, ProcessSnapshot snapshot);

/// The records by process id. Its mutex carries no poison: a record is replaced whole.
class ProcessSnapshotStore {
 public:
  /// Upserts `snapshot` with the merge rule.
  void store_process_record(ProcessSnapshot snapshot);
  /// Forgets the record of `process_id`; nothing happens when there is none.
  void remove_process_snapshot(int64_t process_id);
  std::optional<ProcessSnapshot> find(int64_t process_id) const;
  /// A copy of every record, for a listing to merge live records into.
  ProcessSnapshotMap copy() const;
  /// Runs `step` on the records under the store's lock, for a read and a conditional write
  /// that must see the same records.
  void with_records(const std::function<void(ProcessSnapshotMap&)>& step);

 private:
  mutable std::mutex mutex_;
  ProcessSnapshotMap snapshots_;
};

/// The text of an instance's shared title slot; nothing when it is empty or poisoned.
std::optional<std::string> read_live_title(SharedTextSlot& slot);

/// The record of a live instance (its lock held by the caller) with `live_title` as its
/// title and fallback summary.
ProcessSnapshot snapshot_live_process(
    const ProcessInstance& instance, const std::optional<std::string>& live_title,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace plax
