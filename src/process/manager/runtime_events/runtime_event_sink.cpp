#include "process/manager/runtime_events/runtime_event_sink.hpp"

#include <fmt/format.h>

namespace plax {

std::string RuntimeEventError::display() const {
  if (kind_ == Kind::Serialize) {
    return fmt::format("failed to serialize runtime event {}: {}", event_, detail_);
  }
  return fmt::format("failed to emit runtime event {}: {}", event_, detail_);
}

std::expected<nlohmann::ordered_json, RuntimeEventError> write_runtime_event_payload(
    std::string_view event, const RuntimeEventPayloadWriter& writer) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  try {
    writer(payload);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(RuntimeEventError::serialize(event, error.what()));
  }
  return payload;
}

std::expected<void, RuntimeEventError> emit_runtime_event(RuntimeEventSink& sink,
                                                          std::string_view event,
                                                          const nlohmann::ordered_json& payload) {
  if (auto emitted = sink.emit(event, payload); !emitted) {
    return std::unexpected(RuntimeEventError::emit(event, std::move(emitted.error())));
  }
  return {};
}

std::expected<void, RuntimeEventError> emit_runtime_event_if_enabled(
    const RuntimeEventSinkBinding& binding, std::string_view event,
    const RuntimeEventPayloadWriter& writer) {
  if (!binding.enabled()) return {};
  auto payload = write_runtime_event_payload(event, writer);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return emit_runtime_event(*binding.sink(), event, *payload);
}

}  // namespace plax
