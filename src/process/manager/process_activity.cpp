#include "process/manager/process_activity.hpp"

#include <array>
#include <limits>

namespace plax {
namespace {

constexpr uint8_t kNoAttention = 4;
constexpr std::array<std::string_view, 4> kAttentionNames = {"PERMISSION", "QUESTION", "AUTH",
                                                             "BLOCKED"};

std::optional<double> seconds_since(std::optional<std::chrono::steady_clock::time_point> at,
                                    std::chrono::steady_clock::time_point now) {
  if (!at) return std::nullopt;
  if (*at >= now) return 0.0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *at).count();
  return static_cast<double>(elapsed / 1'000'000'000) +
         static_cast<double>(elapsed % 1'000'000'000) / 1e9;
}

}  // namespace

void ProcessActivityTouchRegistry::touch(int64_t process_id, uint64_t activity_key) {
  touch_process_activity(this, process_id, activity_key);
}

void ProcessActivityTouchRegistry::register_entry(int64_t process_id, uint64_t activity_key) {
  auto state = state_.lock_ignoring_poison();
  state->entries[process_id] = ProcessActivityEntry{activity_key, std::nullopt, 0, 0};
}

void ProcessActivityTouchRegistry::remove_entry(int64_t process_id) {
  state_.lock_ignoring_poison()->entries.erase(process_id);
}

std::optional<ProcessActivityEntry> ProcessActivityTouchRegistry::entry(int64_t process_id) {
  auto state = state_.lock_ignoring_poison();
  auto found = state->entries.find(process_id);
  if (found == state->entries.end()) return std::nullopt;
  return found->second;
}

void ProcessActivityTouchRegistry::set_schedule(uint64_t schedule) {
  state_.lock_ignoring_poison()->schedule = schedule;
}

void ProcessActivityTouchRegistry::close() {
  state_.lock_ignoring_poison()->closed = true;
  wake_.signal_all();
}

bool ProcessActivityTouchRegistry::overflowed() {
  return state_.lock_ignoring_poison()->overflowed;
}

uint64_t ProcessActivityTouchRegistry::overflow_count() {
  return *overflow_count_.lock_ignoring_poison();
}

void ProcessActivityTouchRegistry::set_touch_counter(uint64_t next) {
  state_.lock_ignoring_poison()->touch_counter = next;
}

void touch_process_activity(ProcessActivityTouchRegistry* registry, int64_t process_id,
                            uint64_t activity_key) {
  if (registry == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  {
    auto state = registry->state_.lock_ignoring_poison();
    if (state->closed || state->overflowed || state->entries.empty()) return;
    auto found = state->entries.find(process_id);
    if (found == state->entries.end() || found->second.activity_key != activity_key) return;
    if (state->touch_counter == std::numeric_limits<uint64_t>::max()) {
      state->overflowed = true;
      state->entries.clear();
      auto count = registry->overflow_count_.lock_ignoring_poison();
      if (*count != std::numeric_limits<uint64_t>::max()) ++*count;
      return;
    }
    const uint64_t sequence = state->touch_counter++;
    found->second.touch_sequence = sequence;
    found->second.last_touch = now;
    found->second.schedule_state = state->schedule == 0 ? kActivityParked : 0;
  }
  registry->wake_.signal_one();
}

std::optional<ProcessActivitySnapshot> process_activity_snapshot(
    const ProcessInstance& instance, std::chrono::steady_clock::time_point now) {
  if (!instance.agent) return std::nullopt;
  auto locked = instance.agent->runtime()->lock();
  if (!locked) return std::nullopt;
  const AgentRuntime& tracker = **locked;
  ProcessActivitySnapshot snapshot;
  snapshot.last_output_at = seconds_since(tracker.activity_at, now);
  snapshot.last_output_seconds = snapshot.last_output_at;
  snapshot.last_content_change_at = seconds_since(tracker.visible_change_at, now);
  snapshot.idle_seconds = snapshot.last_output_at.value_or(0.0);
  const uint8_t attention = tracker.program_attention_kind;
  if (attention < kNoAttention && tracker.blocked) {
    snapshot.classification = std::string(kAttentionNames[attention]);
  }
  if (tracker.selection_prompt_present) snapshot.classification = "PERMISSION";
  snapshot.idle = tracker.idle;
  snapshot.planning = tracker.planning;
  snapshot.blocked = tracker.blocked;
  snapshot.ready_for_submission = tracker.idle && !tracker.blocked;
  snapshot.program_status_driven = tracker.program_activity == 2 || tracker.program_activity == 3;
  snapshot.program_status_reported = tracker.program_status_seen;
  snapshot.program_status_activity = tracker.program_activity;
  snapshot.program_status_attention = attention;
  return snapshot;
}

std::expected<std::optional<ProcessActivitySnapshot>, AppError> get_process_activity(
    ProcessRegistry& registry, int64_t process_id) {
  auto handle = registry.get_process(process_id);
  if (!handle) return std::unexpected(handle.error());
  auto instance = (*handle)->lock();
  if (!instance) return std::unexpected(AppError::Other{std::string(kProcessLockPoisoned)});
  return process_activity_snapshot(**instance);
}

bool is_program_blocked(const ProcessInstance& instance) {
  if (!instance.agent) return false;
  auto locked = instance.agent->runtime()->lock();
  if (!locked) return false;
  const AgentRuntime& tracker = **locked;
  if (tracker.program_attention_kind < kNoAttention) return true;
  return tracker.selection_prompt_present;
}

}  // namespace plax
