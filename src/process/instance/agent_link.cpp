#include "process/instance/agent_link.hpp"

#include <map>
#include <mutex>

namespace plax {
namespace {

/// One dispatcher per process id while any holder keeps it.
std::shared_ptr<AgentStateDispatcher> shared_dispatcher(int64_t process_id) {
  static std::mutex mutex;
  static std::map<int64_t, std::weak_ptr<AgentStateDispatcher>> dispatchers;
  std::lock_guard lock(mutex);
  std::erase_if(dispatchers, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = dispatchers.find(process_id); it != dispatchers.end()) {
    if (auto alive = it->second.lock()) return alive;
  }
  auto dispatcher = std::make_shared<AgentStateDispatcher>(process_id);
  dispatchers[process_id] = dispatcher;
  return dispatcher;
}

}  // namespace

AgentLink::AgentLink(int64_t process_id)
    : process_id_(process_id),
      runtime_(std::make_shared<PoisonMutex<AgentRuntime>>()),
      dispatcher_(shared_dispatcher(process_id)),
      session_identity_(std::make_shared<AgentSessionIdentityAuthority>()) {}

std::expected<bool, std::string> AgentLink::has_current_session_id() {
  auto current = session_identity_->current_session_id();
  if (!current) return std::unexpected(current.error().display());
  return current->has_value();
}

void AgentLink::shutdown_agent_state_dispatcher() { dispatcher_->shutdown(); }

uint8_t AgentLink::interaction_state() {
  auto locked = runtime_->lock();
  if (!locked) return kInteractionUnknown;
  const AgentRuntime& state = **locked;
  if (state.blocked || state.program_activity == 2 || state.prompt_present) {
    return kInteractionBlocked;
  }
  if (state.program_activity == 3 || state.planning) return kInteractionBusy;
  return kInteractionReady;
}

AgentStateEventEmitter agent_state_emitter(std::shared_ptr<EventEmitter> emitter) {
  return
      [emitter = std::move(emitter)](
          std::string_view event, const std::string& payload) -> std::expected<void, std::string> {
        auto json = nlohmann::ordered_json::parse(payload, nullptr, false);
        if (json.is_discarded()) return std::unexpected(std::string("invalid agent state payload"));
        return emitter->emit(event, json);
      };
}

}  // namespace plax
