#pragma once

// Per-thread write timings of the todo store: while a todo write has an active record on
// its thread, the store's write frame adds the time it waited for and held the store mutex.

#include <chrono>

namespace plax::agent_channels {

struct AgentChannelsTodoWriteDiagnostics {
  std::chrono::nanoseconds mutex_wait{0};
  std::chrono::nanoseconds mutex_hold{0};
};

/// Whether the diagnostics switch TARNWICK_DEBUG_TODO_WRITE_TIMINGS is set (read once).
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
