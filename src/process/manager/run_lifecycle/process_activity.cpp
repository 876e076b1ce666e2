#include "process/manager/run_lifecycle/process_activity.hpp"

#include <limits>

namespace plax {

std::optional<uint64_t> ProcessActivityTable::register_run(int64_t process_id) {
  std::optional<uint64_t> generation;
  bool emptied = false;
  {
    auto tables = tables_.lock_ignoring_poison();
    if (tables->closed || tables->exhausted) return std::nullopt;
    if (tables->counter == std::numeric_limits<uint64_t>::max()) {
      tables->exhausted = true;
      tables->entries.clear();
      emptied = true;
    } else {
      generation = tables->counter++;
      tables->entries[process_id] =
          ProcessActivityEntry{std::chrono::steady_clock::now(), *generation, 0, 3};
    }
  }
  if (emptied) {
    auto epoch = epoch_.lock_ignoring_poison();
    if (*epoch != std::numeric_limits<uint64_t>::max()) ++*epoch;
  }
  changes_.signal_all();
  return generation;
}

void ProcessActivityTable::touch(int64_t process_id, uint64_t generation) {
  {
    auto tables = tables_.lock_ignoring_poison();
    if (tables->closed) return;
    auto found = tables->entries.find(process_id);
    if (found == tables->entries.end() || found->second.generation != generation) return;
    found->second.last_activity = std::chrono::steady_clock::now();
    // Sequence numbers come from the same counter as generations, so they only grow.
    if (tables->counter != std::numeric_limits<uint64_t>::max()) {
      found->second.activity_sequence = tables->counter++;
    }
  }
  changes_.signal_all();
}

void ProcessActivityTable::close() {
  tables_.lock_ignoring_poison()->closed = true;
  changes_.signal_all();
}

std::optional<ProcessActivityEntry> ProcessActivityTable::entry(int64_t process_id) {
  auto tables = tables_.lock_ignoring_poison();
  auto found = tables->entries.find(process_id);
  if (found == tables->entries.end()) return std::nullopt;
  return found->second;
}

uint64_t ProcessActivityTable::epoch() const { return *epoch_.lock_ignoring_poison(); }

void ProcessActivityTable::set_counter_for_test(uint64_t counter) {
  tables_.lock_ignoring_poison()->counter = counter;
}

std::optional<uint64_t> register_process_activity(ProcessActivityTable* table, int64_t process_id) {
  if (!table) return std::nullopt;
  return table->register_run(process_id);
}

void attach_activity_registration(ProcessInstance& instance,
                                  std::shared_ptr<ProcessActivityTable> table,
                                  uint64_t generation) {
  instance.activity_registration = std::move(table);
  instance.activity_generation = generation;
}

}  // namespace plax
