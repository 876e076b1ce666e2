#pragma once

// Per-thread write timings of the todo store: while a todo write has an active record on
// its thread, the store's write frames add the time it waited for and held the store mutex,
// and the todo writes add their transaction phases and the reads they make before writing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace plax::agent_channels {

struct AgentChannelsTodoWriteDiagnostics {
  std::string operation;
  std::chrono::steady_clock::time_point started{};
  std::chrono::nanoseconds mutex_wait{0};
  std::chrono::nanoseconds mutex_hold{0};
  std::chrono::nanoseconds tx_open{0};
  std::chrono::nanoseconds tx_body{0};
  std::chrono::nanoseconds tx_commit{0};
  std::chrono::nanoseconds prewrite_rereads{0};
  std::chrono::nanoseconds blocker_hydration{0};
  std::chrono::nanoseconds lock_owner_reads{0};
  std::chrono::nanoseconds postwrite_reloads{0};
};

/// Whether a value of TARNWICK_DEBUG_TODO_WRITE_TIMINGS turns the diagnostics on: "1", "on",
/// "yes" or "true" after trimming and ASCII lower-casing; a missing value is off.
bool todo_write_timings_value_enabled(std::optional<std::string_view> value);

/// The diagnostics switch, read from the environment once per process.
bool todo_write_timings_enabled();

/// Makes `record` the thread's active record for the life of the scope when `enabled`;
/// the record that was active before comes back afterwards.
class TodoWriteTimingScope {
 public:
  TodoWriteTimingScope(AgentChannelsTodoWriteDiagnostics& record, bool enabled);
  explicit TodoWriteTimingScope(AgentChannelsTodoWriteDiagnostics& record)
      : TodoWriteTimingScope(record, todo_write_timings_enabled()) {}
  ~TodoWriteTimingScope();
  TodoWriteTimingScope(const TodoWriteTimingScope&) = delete;
  TodoWriteTimingScope& operator=(const TodoWriteTimingScope&) = delete;

 private:
  AgentChannelsTodoWriteDiagnostics* previous_;
  bool active_;
};

/// The calling thread's active record, or null.
AgentChannelsTodoWriteDiagnostics* active_todo_write_diagnostics();

}  // namespace plax::agent_channels
