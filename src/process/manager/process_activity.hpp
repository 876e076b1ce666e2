#pragma once

// What a process's terminal is doing: the activity registry that output, resizes and a
// person's typing touch (the attention scheduler sleeps on its wake word and samples the
// screens of touched processes), and the snapshot of a process's agent state with how long
// ago it last produced output.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/change_counter.hpp"
#include "common/poison_mutex.hpp"
#include "error.hpp"
#include "process/instance/output_events/output_event_links.hpp"
#include "process/instance/process_instance.hpp"
#include "process/manager/process_registry.hpp"

namespace plax {

/// Schedule states 0 to 2 are armed with the scheduler's delay of that state; 3 is parked.
inline constexpr uint8_t kActivityParked = 3;

struct ProcessActivityEntry {
  uint64_t activity_key = 0;
  std::optional<std::chrono::steady_clock::time_point> last_touch;
  uint64_t touch_sequence = 0;
  uint8_t schedule_state = kActivityParked;
};

/// One per process manager. The scheduler registers and removes entries; touches only
/// update entries whose activity key still matches.
class ProcessActivityTouchRegistry final : public ProcessActivityRegistry {
 public:
  void touch(int64_t process_id, uint64_t activity_key) override;

  void register_entry(int64_t process_id, uint64_t activity_key);
  void remove_entry(int64_t process_id);
  std::optional<ProcessActivityEntry> entry(int64_t process_id);
  /// Zero parks touched entries, anything else re-arms them at state 0.
  void set_schedule(uint64_t schedule);
  /// Touches are ignored from now on; the scheduler is woken to see it.
  void close();
  bool overflowed();
  uint64_t overflow_count();
  /// The next sequence number a touch takes.
  void set_touch_counter(uint64_t next);
  const ChangeCounter& wake() const { return wake_; }

 private:
  friend void touch_process_activity(ProcessActivityTouchRegistry*, int64_t, uint64_t);

  struct State {
    std::unordered_map<int64_t, ProcessActivityEntry> entries;
    uint64_t touch_counter = 0;
    uint64_t schedule = 1;
    bool closed = false;
    bool overflowed = false;
  };
  // Poisoning is ignored and kept: a touch is one small update.
  PoisonMutex<State> state_;
  PoisonMutex<uint64_t> overflow_count_;
  ChangeCounter wake_;
};

/// Records that something happened in the process's terminal; nothing without a registry,
/// an entry, or with a stale key. Wakes one sleeper after the registry's lock is left.
void touch_process_activity(ProcessActivityTouchRegistry* registry, int64_t process_id,
                            uint64_t activity_key);

struct ProcessActivitySnapshot {
  std::optional<double> last_output_at;
  std::optional<double> last_output_seconds;
  std::optional<double> last_content_change_at;
  std::optional<std::string> classification;
  double idle_seconds = 0;
  bool idle = false;
  bool thinking = false;
  bool planning = false;
  bool blocked = false;
  bool ready_for_submission = false;
  bool program_status_driven = false;
  bool program_status_reported = false;
  uint8_t program_status_activity = 0;
  uint8_t program_status_attention = 0;
};

/// The snapshot of an instance whose lock the caller holds; none without agent state
/// tracking or when the tracker's lock is poisoned.
std::optional<ProcessActivitySnapshot> process_activity_snapshot(
    const ProcessInstance& instance,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

/// Lookup errors, or "Process lock poisoned".
std::expected<std::optional<ProcessActivitySnapshot>, AppError> get_process_activity(
    ProcessRegistry& registry, int64_t process_id);

/// Whether the program waits at a prompt (permission, question, auth or blocked attention,
/// or a permission prompt on screen). Only processes with agent state tracking can be; a
/// poisoned tracker reads as not blocked.
bool is_program_blocked(const ProcessInstance& instance);

}  // namespace plax
