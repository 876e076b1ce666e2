#pragma once

// The one outlet of the process manager's events to the front end. The manager does not know
// who listens: it hands each event, already a JSON value, to the sink of its binding, and the
// host decides where it goes (the web front end in the desktop program).

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "process/instance/terminal_attention_links.hpp"

namespace plax {

/// The sink is the emitter a run's output already reports through; one interface for both.
using RuntimeEventSink = EventEmitter;

/// Writes an event's payload into an object whose keys keep their insertion order.
using RuntimeEventPayloadWriter = std::function<void(nlohmann::ordered_json&)>;

class RuntimeEventError {
 public:
  enum class Kind : uint8_t { Serialize, Emit };

  static RuntimeEventError serialize(std::string_view event, std::string error) {
    return RuntimeEventError(Kind::Serialize, event, std::move(error));
  }
  static RuntimeEventError emit(std::string_view event, std::string message) {
    return RuntimeEventError(Kind::Emit, event, std::move(message));
  }

  Kind kind() const { return kind_; }
  const std::string& event() const { return event_; }
  /// The writer's error or the sink's message.
  const std::string& detail() const { return detail_; }
  /// "failed to serialize runtime event {}: {}" or "failed to emit runtime event {}: {}".
  std::string display() const;

  friend bool operator==(const RuntimeEventError&, const RuntimeEventError&) = default;

 private:
  RuntimeEventError(Kind kind, std::string_view event, std::string detail)
      : kind_(kind), event_(event), detail_(std::move(detail)) {}

  Kind kind_;
  std::string event_;
  std::string detail_;
};

/// The manager's shared hold on its sink: events flow only while the binding is enabled.
/// The host disables it when nothing may receive events any more (the window is gone).
class RuntimeEventSinkBinding {
 public:
  explicit RuntimeEventSinkBinding(std::shared_ptr<RuntimeEventSink> sink)
      : sink_(std::move(sink)) {}

  bool enabled() const {
    return sink_ != nullptr && disabled_.load(std::memory_order_acquire) == 0;
  }
  void disable() { disabled_.store(1, std::memory_order_release); }

  /// The sink; null only for a binding built without one.
  RuntimeEventSink* sink() const { return sink_.get(); }

 private:
  std::shared_ptr<RuntimeEventSink> sink_;
  std::atomic<uint32_t> disabled_{0};
};

/// Writes the payload; the writer's failure is `Serialize` for `event`.
std::expected<nlohmann::ordered_json, RuntimeEventError> write_runtime_event_payload(
    std::string_view event, const RuntimeEventPayloadWriter& writer);

/// Hands `payload` to the sink; the sink's failure is `Emit` for `event`.
std::expected<void, RuntimeEventError> emit_runtime_event(RuntimeEventSink& sink,
                                                          std::string_view event,
                                                          const nlohmann::ordered_json& payload);

/// A plain emission: nothing while the binding is disabled, else write and emit once.
/// Callers that do not care drop the error.
std::expected<void, RuntimeEventError> emit_runtime_event_if_enabled(
    const RuntimeEventSinkBinding& binding, std::string_view event,
    const RuntimeEventPayloadWriter& writer);

}  // namespace plax
