#include "database/todo_write_diagnostics.hpp"

#include <cstdlib>

namespace plax::agent_channels {

namespace {

AgentChannelsTodoWriteDiagnostics*& active_record() {
  thread_local AgentChannelsTodoWriteDiagnostics* record = nullptr;
  return record;
}

}  // namespace

bool todo_write_timings_enabled() {
  static const bool enabled = std::getenv("TARNWICK_DEBUG_TODO_WRITE_TIMINGS") != nullptr;
  return enabled;
}

TodoWriteTimingScope::TodoWriteTimingScope(AgentChannelsTodoWriteDiagnostics& record, bool enabled)
    : previous_(active_record()), active_(enabled) {
  if (active_) active_record() = &record;
}

TodoWriteTimingScope::~TodoWriteTimingScope() {
  if (active_) active_record() = previous_;
}

AgentChannelsTodoWriteDiagnostics* active_todo_write_diagnostics() { return active_record(); }

}  // namespace plax::agent_channels
