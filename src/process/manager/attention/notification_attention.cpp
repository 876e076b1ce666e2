#include "process/manager/attention/notification_attention.hpp"

#include <chrono>
#include <limits>

#include "common/log.hpp"
#include "process/manager/attention/attention_text.hpp"

namespace plax {
namespace {

uint64_t system_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : static_cast<uint64_t>(millis);
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view notification_attention_reason_text(NotificationAttentionReason reason) {
  switch (reason) {
    case NotificationAttentionReason::AutoRestartExhausted:
      return "auto_restart_exhausted";
    case NotificationAttentionReason::TerminalBel:
      return "terminal_bel";
    case NotificationAttentionReason::TerminalOsc9:
      return "terminal_osc9";
    case NotificationAttentionReason::TerminalOsc99:
      return "terminal_osc99";
    case NotificationAttentionReason::TerminalOsc777:
      return "terminal_osc777";
    case NotificationAttentionReason::TerminalNotification:
      return "terminal_notification";
    case NotificationAttentionReason::ProcessCrashed:
      return "process_crashed";
    case NotificationAttentionReason::ChatTurnCompleted:
      return "chat_turn_completed";
    case NotificationAttentionReason::ProgramStatusBlocked:
      return "program_status_blocked";
    case NotificationAttentionReason::ProgramStatusCompleted:
      return "program_status_completed";
    case NotificationAttentionReason::ProgramStatusFailed:
      return "program_status_failed";
  }
  return "terminal_notification";
}

void write_notification_attention_changed(nlohmann::ordered_json& out,
                                          const NotificationAttentionSnapshot& snapshot) {
  out["revision"] = snapshot.revision;
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const ProcessNotificationAttentionEntry& entry : snapshot.entries) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["processId"] = entry.process_id;
    item["projectId"] = entry.project_id;
    item["processName"] = entry.process_name;
    item["projectName"] = entry.project_name;
    item["processKind"] = process_kind_text(entry.process_kind);
    item["notificationTitle"] = optional_text(entry.notification_title);
    item["notificationBody"] = optional_text(entry.notification_body);
    item["reason"] = notification_attention_reason_text(entry.reason);
    item["notifiedAt"] = entry.notified_at;
    item["entryRevision"] = entry.entry_revision;
    entries.push_back(std::move(item));
  }
  out["entries"] = std::move(entries);
}

std::expected<void, RuntimeEventError> emit_process_notification_attention_changed(
    RuntimeEventSink& sink, const NotificationAttentionSnapshot& snapshot) {
  auto payload = write_runtime_event_payload(
      kNotificationAttentionChangedEvent,
      [&](nlohmann::ordered_json& out) { write_notification_attention_changed(out, snapshot); });
  if (!payload) return std::unexpected(std::move(payload.error()));
  return emit_runtime_event(sink, kNotificationAttentionChangedEvent, *payload);
}

ProcessNotificationAttention::ProcessNotificationAttention(
    std::shared_ptr<const RuntimeEventSinkBinding> binding, WallClock clock)
    : binding_(std::move(binding)), clock_(clock ? std::move(clock) : WallClock(system_millis)) {}

void ProcessNotificationAttention::raise_revision(State& state) {
  if (state.revision < std::numeric_limits<uint64_t>::max()) ++state.revision;
}

NotificationAttentionSnapshot ProcessNotificationAttention::snapshot_locked(const State& state) {
  NotificationAttentionSnapshot snapshot{state.revision, {}};
  snapshot.entries.reserve(state.entries.size());
  // The map is ordered by process id, so the copies come out ascending.
  for (const auto& [process_id, entry] : state.entries) snapshot.entries.push_back(entry);
  return snapshot;
}

bool ProcessNotificationAttention::publish(const NotificationAttentionSnapshot& snapshot) const {
  if (binding_ == nullptr || !binding_->enabled()) return true;
  auto emitted = emit_process_notification_attention_changed(*binding_->sink(), snapshot);
  if (!emitted) {
    log_info("NotificationAttention", "Failed to emit revision {}: {}", snapshot.revision,
             emitted.error().display());
    return false;
  }
  return true;
}

std::optional<uint64_t> ProcessNotificationAttention::record_locked(
    State& state, const NotificationAttentionEntry& input) {
  if (state.retired_processes.contains(input.process_id) ||
      state.retired_projects.contains(input.project_id)) {
    return std::nullopt;
  }
  raise_revision(state);
  ProcessNotificationAttentionEntry entry;
  entry.process_id = input.process_id;
  entry.project_id = input.project_id;
  entry.process_name = clean_attention_text(input.process_name, kAttentionNameMaxChars);
  entry.project_name = clean_attention_text(input.project_name, kAttentionNameMaxChars);
  entry.process_kind = input.kind;
  if (input.title) {
    entry.notification_title =
        non_empty(clean_attention_text(*input.title, kAttentionTitleMaxChars));
  }
  entry.notification_body = non_empty(clean_attention_text(input.body, kAttentionBodyMaxChars));
  entry.reason = input.reason;
  entry.notified_at = clock_();
  entry.entry_revision = state.revision;
  state.entries.insert_or_assign(input.process_id, std::move(entry));
  return state.revision;
}

std::optional<RecordedAttention> ProcessNotificationAttention::record(
    const NotificationAttentionEntry& input) {
  std::unique_lock lock(mutex_);
  const std::optional<uint64_t> revision = record_locked(state_, input);
  if (!revision) return std::nullopt;
  RecordedAttention recorded{*revision, snapshot_locked(state_)};
  lock.unlock();
  publish(recorded.snapshot);
  return recorded;
}

NotificationAttentionSnapshot ProcessNotificationAttention::acknowledge(
    int64_t process_id, uint64_t observed_revision) {
  std::unique_lock lock(mutex_);
  auto found = state_.entries.find(process_id);
  const bool removed =
      found != state_.entries.end() && found->second.entry_revision == observed_revision;
  if (removed) {
    state_.entries.erase(found);
    raise_revision(state_);
  }
  NotificationAttentionSnapshot snapshot = snapshot_locked(state_);
  lock.unlock();
  if (removed) publish(snapshot);
  return snapshot;
}

NotificationAttentionSnapshot ProcessNotificationAttention::acknowledge_all(uint64_t revision) {
  std::unique_lock lock(mutex_);
  const size_t removed = std::erase_if(
      state_.entries, [&](const auto& item) { return item.second.entry_revision <= revision; });
  if (removed > 0) raise_revision(state_);
  NotificationAttentionSnapshot snapshot = snapshot_locked(state_);
  lock.unlock();
  if (removed > 0) publish(snapshot);
  return snapshot;
}

void ProcessNotificationAttention::clear_process(int64_t process_id) {
  std::unique_lock lock(mutex_);
  if (state_.entries.erase(process_id) == 0) return;
  raise_revision(state_);
  NotificationAttentionSnapshot snapshot = snapshot_locked(state_);
  lock.unlock();
  publish(snapshot);
}

void ProcessNotificationAttention::retire_processes(std::span<const int64_t> process_ids) {
  std::unique_lock lock(mutex_);
  size_t removed = 0;
  for (int64_t process_id : process_ids) {
    state_.retired_processes.insert(process_id);
    removed += state_.entries.erase(process_id);
    state_.deliveries.erase(process_id);
  }
  if (removed == 0) return;
  raise_revision(state_);
  NotificationAttentionSnapshot snapshot = snapshot_locked(state_);
  lock.unlock();
  publish(snapshot);
}

void ProcessNotificationAttention::retire_project(int64_t project_id) {
  std::unique_lock lock(mutex_);
  state_.retired_projects.insert(project_id);
  const size_t removed = std::erase_if(
      state_.entries, [&](const auto& item) { return item.second.project_id == project_id; });
  if (removed == 0) return;
  raise_revision(state_);
  NotificationAttentionSnapshot snapshot = snapshot_locked(state_);
  lock.unlock();
  publish(snapshot);
}

std::optional<uint64_t> ProcessNotificationAttention::record_for_delivery(
    const NotificationAttentionEntry& input, std::string_view delivery_id) {
  std::unique_lock lock(mutex_);
  auto& records = state_.deliveries[input.process_id];
  auto found = records.find(delivery_id);
  if (found == records.end()) {
    DeliveryRecord record;
    if (const std::optional<uint64_t> revision = record_locked(state_, input)) {
      record = DeliveryRecord{true, *revision, snapshot_locked(state_)};
    }
    found = records.emplace(std::string(delivery_id), std::move(record)).first;
  }
  const std::optional<uint64_t> revision =
      found->second.applied ? std::optional<uint64_t>(found->second.revision) : std::nullopt;
  std::optional<NotificationAttentionSnapshot> pending = found->second.pending;
  lock.unlock();
  // A snapshot whose emission failed stays pending, so a later run of the delivery sends it.
  if (pending && publish(*pending)) clear_delivery_replay(input.process_id, delivery_id);
  return revision;
}

std::optional<uint64_t> ProcessNotificationAttention::attention_revision_for_delivery(
    int64_t process_id, std::string_view delivery_id) const {
  std::lock_guard lock(mutex_);
  auto records = state_.deliveries.find(process_id);
  if (records == state_.deliveries.end()) return std::nullopt;
  auto found = records->second.find(delivery_id);
  if (found == records->second.end() || !found->second.applied) return std::nullopt;
  return found->second.revision;
}

void ProcessNotificationAttention::clear_delivery_replay(int64_t process_id,
                                                         std::string_view delivery_id) {
  std::lock_guard lock(mutex_);
  auto records = state_.deliveries.find(process_id);
  if (records == state_.deliveries.end()) return;
  auto found = records->second.find(delivery_id);
  if (found != records->second.end()) found->second.pending.reset();
}

NotificationAttentionSnapshot ProcessNotificationAttention::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_locked(state_);
}

std::optional<uint64_t> ProcessNotificationAttention::emit_revision(
    NotificationAttentionEntry entry) {
  auto recorded = record(entry);
  if (!recorded) return std::nullopt;
  return recorded->entry_revision;
}

void ProcessNotificationAttention::publish_revision(int64_t process_id, uint64_t revision) {
  (void)acknowledge(process_id, revision);
}

}  // namespace plax
