#pragma once

// The frame every todo write runs in: the store lock with its wait and hold times, the
// argument checks, one BEGIN IMMEDIATE transaction with its phase times, and the quarantine
// of a connection left inside a transaction. Around it, the per-thread write-timing capture
// that TARNWICK_DEBUG_TODO_WRITE_TIMINGS switches on, one JSON line per outermost scope.

#include <chrono>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "database/agent_channels_store.hpp"
#include "database/todo_write_diagnostics.hpp"

namespace plax::agent_channels {

enum class TodoWritePhase {
  MutexWait,
  MutexHold,
  TxOpen,
  TxBody,
  TxCommit,
  PrewriteRereads,
  BlockerHydration,
  LockOwnerReads,
  PostwriteReloads,
};

/// Adds to a phase of the thread's active record; nothing happens when none is active.
void add_write_phase_time(TodoWritePhase phase, std::chrono::nanoseconds duration);
/// The store lock's hold time when `hold`, else its wait time.
void record_write_phase_time(bool hold, std::chrono::nanoseconds duration);
/// The diagnostics switch (computed once).
bool read_todo_write_timings_switch();

/// Adds the time from construction to destruction to a phase.
class WritePhaseTimer {
 public:
  explicit WritePhaseTimer(TodoWritePhase phase)
      : phase_(phase), start_(std::chrono::steady_clock::now()) {}
  ~WritePhaseTimer() { add_write_phase_time(phase_, std::chrono::steady_clock::now() - start_); }
  WritePhaseTimer(const WritePhaseTimer&) = delete;
  WritePhaseTimer& operator=(const WritePhaseTimer&) = delete;

 private:
  TodoWritePhase phase_;
  std::chrono::steady_clock::time_point start_;
};

/// One write-timing scope on this thread. The outermost one opens the record under its
/// label and, when closed, writes the line; inner ones only count depth.
class TodoWriteTimingSection {
 public:
  TodoWriteTimingSection(std::string_view label, bool enabled);
  ~TodoWriteTimingSection() { close(false); }
  TodoWriteTimingSection(const TodoWriteTimingSection&) = delete;
  TodoWriteTimingSection& operator=(const TodoWriteTimingSection&) = delete;
  void close(bool ok);

 private:
  bool open_ = false;
};

/// The compact JSON line of a finished record; `now` is the time of writing.
std::string todo_write_timing_line(const AgentChannelsTodoWriteDiagnostics& record, bool ok,
                                   std::chrono::steady_clock::time_point now,
                                   std::chrono::system_clock::time_point wall);

/// Overrides the environment switch for the rest of the process (tests); nullopt restores it.
void override_todo_write_timings_switch(std::optional<bool> enabled);

/// Runs `body()` inside a write-timing scope under `label`; the result is unchanged.
template <typename F>
auto with_todo_write_timing(std::string_view label, F&& body) -> std::invoke_result_t<F> {
  if (!read_todo_write_timings_switch()) return body();
  TodoWriteTimingSection section(label, true);
  auto result = body();
  section.close(result.has_value());
  return result;
}

/// The transaction of a write on the held connection: BEGIN IMMEDIATE, the body, COMMIT, or
/// ROLLBACK (its failure dropped) after a failed body or commit; each step timed.
template <typename F>
auto run_immediate_transaction(sqlite::Connection& connection, F&& body)
    -> std::invoke_result_t<F, sqlite::Connection&> {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  if (auto begun = agent_exec(connection, "BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(begun.error());
  }
  add_write_phase_time(TodoWritePhase::TxOpen, Clock::now() - start);
  start = Clock::now();
  auto result = body(connection);
  if (!result) {
    roll_back_if_open(connection);
    return result;
  }
  add_write_phase_time(TodoWritePhase::TxBody, Clock::now() - start);
  start = Clock::now();
  if (auto committed = agent_exec(connection, "COMMIT"); !committed) {
    roll_back_if_open(connection);
    return std::unexpected(committed.error());
  }
  add_write_phase_time(TodoWritePhase::TxCommit, Clock::now() - start);
  return result;
}

/// The transaction inside a write-timing scope under the write's label.
template <typename F>
auto run_todo_transaction(sqlite::Connection& connection, std::string_view label, F&& body)
    -> std::invoke_result_t<F, sqlite::Connection&> {
  return with_todo_write_timing(label, [&] { return run_immediate_transaction(connection, body); });
}

/// The store-lock part of the frame: takes the lock (ConnectionQuarantined when the guard is
/// empty, before anything else), runs `fn` with the connection (its checks, then its
/// transaction), quarantines a connection left in a transaction, and releases the lock.
template <typename F>
auto with_todo_store_lock(AgentChannelsStore& store, F&& fn)
    -> std::invoke_result_t<F, sqlite::Connection&> {
  using Clock = std::chrono::steady_clock;
  const auto entered = Clock::now();
  auto held = lock_agent_connection(store);
  if (!held) return std::unexpected(held.error());
  const auto hold_start = Clock::now();
  record_write_phase_time(false, hold_start - entered);
  auto result = fn(held->connection());
  const bool quarantined = quarantine_unresolved_connection(held->guard());
  record_write_phase_time(true, Clock::now() - hold_start);
  held = std::unexpected(AgentChannelsError::connection_quarantined());  // releases the lock
  if (quarantined) return std::unexpected(AgentChannelsError::connection_quarantined());
  return result;
}

}  // namespace plax::agent_channels
