#include "todo_db/todo_write_frame.hpp"

#include <nlohmann/json.hpp>

#include <atomic>

#include "common/log.hpp"

namespace plax::agent_channels {

namespace {

struct TimingState {
  unsigned depth = 0;
  std::optional<AgentChannelsTodoWriteDiagnostics> record;
  std::optional<TodoWriteTimingScope> active;
};

TimingState& timing_state() {
  thread_local TimingState state;
  return state;
}

// -1 follows the environment; 0 and 1 are a test's override.
std::atomic<int> switch_override{-1};

int64_t micros(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

}  // namespace

void add_write_phase_time(TodoWritePhase phase, std::chrono::nanoseconds duration) {
  AgentChannelsTodoWriteDiagnostics* record = active_todo_write_diagnostics();
  if (!record) return;
  switch (phase) {
    case TodoWritePhase::MutexWait:
      record->mutex_wait += duration;
      break;
    case TodoWritePhase::MutexHold:
      record->mutex_hold += duration;
      break;
    case TodoWritePhase::TxOpen:
      record->tx_open += duration;
      break;
    case TodoWritePhase::TxBody:
      record->tx_body += duration;
      break;
    case TodoWritePhase::TxCommit:
      record->tx_commit += duration;
      break;
    case TodoWritePhase::PrewriteRereads:
      record->prewrite_rereads += duration;
      break;
    case TodoWritePhase::BlockerHydration:
      record->blocker_hydration += duration;
      break;
    case TodoWritePhase::LockOwnerReads:
      record->lock_owner_reads += duration;
      break;
    case TodoWritePhase::PostwriteReloads:
      record->postwrite_reloads += duration;
      break;
  }
}

void record_write_phase_time(bool hold, std::chrono::nanoseconds duration) {
  add_write_phase_time(hold ? TodoWritePhase::MutexHold : TodoWritePhase::MutexWait, duration);
}

bool read_todo_write_timings_switch() {
  const int forced = switch_override.load(std::memory_order_relaxed);
  if (forced >= 0) return forced == 1;
  return todo_write_timings_enabled();
}

void override_todo_write_timings_switch(std::optional<bool> enabled) {
  switch_override.store(enabled ? (*enabled ? 1 : 0) : -1, std::memory_order_relaxed);
}

TodoWriteTimingSection::TodoWriteTimingSection(std::string_view label, bool enabled) {
  if (!enabled) return;
  TimingState& state = timing_state();
  if (state.depth == 0) {
    state.record.emplace();
    state.record->operation = std::string(label);
    state.record->started = std::chrono::steady_clock::now();
    state.active.emplace(*state.record, true);
  }
  ++state.depth;
  open_ = true;
}

void TodoWriteTimingSection::close(bool ok) {
  if (!open_) return;
  open_ = false;
  TimingState& state = timing_state();
  if (state.depth > 0) --state.depth;
  if (state.depth != 0 || !state.record) return;
  state.active.reset();
  AgentChannelsTodoWriteDiagnostics record = std::move(*state.record);
  state.record.reset();
  std::string line = todo_write_timing_line(record, ok, std::chrono::steady_clock::now(),
                                            std::chrono::system_clock::now());
  if (!line.empty()) log_raw_line(line);
}

std::string todo_write_timing_line(const AgentChannelsTodoWriteDiagnostics& record, bool ok,
                                   std::chrono::steady_clock::time_point now,
                                   std::chrono::system_clock::time_point wall) {
  const int64_t ts = std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
  nlohmann::ordered_json timings = {
      {"total", micros(std::max(now - record.started, std::chrono::steady_clock::duration(0)))},
      {"mutex_wait", micros(record.mutex_wait)},
      {"mutex_hold", micros(record.mutex_hold)},
      {"tx_open", micros(record.tx_open)},
      {"tx_body", micros(record.tx_body)},
      {"tx_commit", micros(record.tx_commit)},
      {"prewrite_rereads", micros(record.prewrite_rereads)},
      {"blocker_hydration", micros(record.blocker_hydration)},
      {"lock_owner_reads", micros(record.lock_owner_reads)},
      {"postwrite_reloads", micros(record.postwrite_reloads)},
  };
  nlohmann::ordered_json line = {
      {"ts", ts},
      {"source", "AgentChannelsTodoWriteDiagnostics"},
      {"operation", record.operation},
      {"ok", ok},
      {"timings_us", std::move(timings)},
  };
  try {
    return line.dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

}  // namespace plax::agent_channels
