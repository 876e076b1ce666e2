#include "database/todo_write_diagnostics.hpp"

#include <cstdlib>

#include "common/unicode_text.hpp"

namespace plax::agent_channels {

namespace {

AgentChannelsTodoWriteDiagnostics*& active_record() {
  thread_local AgentChannelsTodoWriteDiagnostics* record = nullptr;
  return record;
}

}  // namespace

bool todo_write_timings_value_enabled(std::optional<std::string_view> value) {
  if (!value || !text::is_valid_utf8(*value)) return false;
  const std::string word = text::ascii_lower(text::trim_white_space(*value));
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

bool todo_write_timings_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("TARNWICK_DEBUG_TODO_WRITE_TIMINGS");
    return todo_write_timings_value_enabled(value ? std::optional<std::string_view>(value)
                                                  : std::nullopt);
  }();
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
