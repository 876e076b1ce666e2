#pragma once

// The process manager's notification attention: at most one entry per process that needs the
// user (an agent finished a turn, a terminal rang or notified, a program reported a final
// status, a process crashed or ran out of restarts), kept until the user acknowledges it.
// Every change raises the revision and is announced as
// "process-notification-attention-changed" with a snapshot of all entries.
//
// This is the registry the instance layer records into (NotificationAttentionRegistry).

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "process/instance/terminal_attention_links.hpp"
#include "process/manager/runtime_events/runtime_event_sink.hpp"

namespace plax {

inline constexpr std::string_view kNotificationAttentionChangedEvent =
    "process-notification-attention-changed";

inline constexpr size_t kAttentionNameMaxChars = 256;
inline constexpr size_t kAttentionTitleMaxChars = 512;
inline constexpr size_t kAttentionBodyMaxChars = 2048;

/// "auto_restart_exhausted", "terminal_bel", ...: the reason on the wire.
std::string_view notification_attention_reason_text(NotificationAttentionReason reason);

struct ProcessNotificationAttentionEntry {
  int64_t process_id = 0;
  int64_t project_id = 0;
  std::string process_name;
  std::string project_name;
  ProcessKind process_kind = ProcessKind::Command;
  /// Never empty when present.
  std::optional<std::string> notification_title;
  std::optional<std::string> notification_body;
  NotificationAttentionReason reason = NotificationAttentionReason::TerminalNotification;
  /// Milliseconds since the Unix epoch when recorded.
  uint64_t notified_at = 0;
  /// The registry revision this entry's recording produced.
  uint64_t entry_revision = 0;

  friend bool operator==(const ProcessNotificationAttentionEntry&,
                         const ProcessNotificationAttentionEntry&) = default;
};

/// Every entry, by ascending process id, with the revision they stand at.
struct NotificationAttentionSnapshot {
  uint64_t revision = 0;
  std::vector<ProcessNotificationAttentionEntry> entries;

  friend bool operator==(const NotificationAttentionSnapshot&,
                         const NotificationAttentionSnapshot&) = default;
};

/// The event payload: {"revision", "entries": [{"processId", ...}]}.
void write_notification_attention_changed(nlohmann::ordered_json& out,
                                          const NotificationAttentionSnapshot& snapshot);

std::expected<void, RuntimeEventError> emit_process_notification_attention_changed(
    RuntimeEventSink& sink, const NotificationAttentionSnapshot& snapshot);

/// A recording that stored an entry: its revision and the snapshot after it.
struct RecordedAttention {
  uint64_t entry_revision = 0;
  NotificationAttentionSnapshot snapshot;
};

class ProcessNotificationAttention final : public NotificationAttentionRegistry {
 public:
  /// Milliseconds since the Unix epoch; the system clock unless a test passes its own.
  using WallClock = std::function<uint64_t()>;

  explicit ProcessNotificationAttention(std::shared_ptr<const RuntimeEventSinkBinding> binding,
                                        WallClock clock = {});

  /// Stores the process's entry (replacing any it had) unless the process or its project is
  /// retired; announces the change.
  std::optional<RecordedAttention> record(const NotificationAttentionEntry& input);

  /// Removes the process's entry when its revision is still `observed_revision`.
  NotificationAttentionSnapshot acknowledge(int64_t process_id, uint64_t observed_revision);
  /// Removes every entry whose revision is at most `revision`.
  NotificationAttentionSnapshot acknowledge_all(uint64_t revision);
  /// The process's next run starts: its entry no longer applies.
  void clear_process(int64_t process_id);
  /// The processes were deleted: their entries go and nothing is recorded for them again.
  void retire_processes(std::span<const int64_t> process_ids);
  /// The project was deleted: likewise for every process of it.
  void retire_project(int64_t project_id);

  /// Records under a delivery that may run again: the first run records (as `record`) and
  /// remembers the result; later runs record nothing and answer the first run's revision,
  /// emitting its snapshot again while that has not been emitted successfully.
  std::optional<uint64_t> record_for_delivery(const NotificationAttentionEntry& input,
                                              std::string_view delivery_id);
  /// The revision recorded for the process under `delivery_id`, if an entry was.
  std::optional<uint64_t> attention_revision_for_delivery(int64_t process_id,
                                                          std::string_view delivery_id) const;
  /// The delivery's snapshot has been emitted: nothing is left to replay.
  void clear_delivery_replay(int64_t process_id, std::string_view delivery_id);

  NotificationAttentionSnapshot snapshot() const;

  // NotificationAttentionRegistry: what a run's output records and resolves.
  std::optional<uint64_t> emit_revision(NotificationAttentionEntry entry) override;
  void publish_revision(int64_t process_id, uint64_t revision) override;

 private:
  struct DeliveryRecord {
    bool applied = false;
    uint64_t revision = 0;
    std::optional<NotificationAttentionSnapshot> pending;
  };
  struct State {
    std::map<int64_t, ProcessNotificationAttentionEntry> entries;
    std::set<int64_t> retired_processes;
    std::set<int64_t> retired_projects;
    std::map<int64_t, std::map<std::string, DeliveryRecord, std::less<>>> deliveries;
    uint64_t revision = 0;
  };

  /// Under the lock: stores the entry unless retired; its revision when stored.
  std::optional<uint64_t> record_locked(State& state, const NotificationAttentionEntry& input);
  static void raise_revision(State& state);
  static NotificationAttentionSnapshot snapshot_locked(const State& state);
  /// Emits `snapshot` when the binding is enabled: true when emitted or nobody listens.
  bool publish(const NotificationAttentionSnapshot& snapshot) const;

  std::shared_ptr<const RuntimeEventSinkBinding> binding_;
  WallClock clock_;
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace plax
