#pragma once

// The agent side of a process instance: its agent state analyzer with the dispatcher of
// its changes, and the authority over the agent session its run is bound to. Instances of
// kinds terminal and agent carry one; the output collector and input delivery share it.

#include <cstdint>
#include <memory>

#include "common/poison_mutex.hpp"
#include "process/instance/agent_state/agent_runtime.hpp"
#include "process/instance/agent_state/agent_state_dispatcher.hpp"
#include "process/instance/instance_links.hpp"
#include "process/instance/session_identity/agent_session_identity_authority.hpp"
#include "process/instance/terminal_attention_links.hpp"
#include "process/manager/process_kind.hpp"

namespace plax {

/// Interaction states as input delivery reads them: 2 and 3 mean the program reads input.
inline constexpr uint8_t kInteractionUnknown = 0;
inline constexpr uint8_t kInteractionBusy = 1;
inline constexpr uint8_t kInteractionReady = 2;
inline constexpr uint8_t kInteractionBlocked = 3;

class AgentLink final : public InstanceAgentLink {
 public:
  /// A new analyzer and authority; the dispatcher of a still-living link of the same
  /// process is shared, so that its changes stay in one order.
  explicit AgentLink(int64_t process_id);

  std::expected<bool, std::string> has_current_session_id() override;
  void shutdown_agent_state_dispatcher() override;
  /// Blocked while the program waits for an answer or shows a prompt, busy while it works
  /// or plans, else ready; unknown when the analyzer's lock is poisoned.
  uint8_t interaction_state() override;

  int64_t process_id() const { return process_id_; }
  const std::shared_ptr<PoisonMutex<AgentRuntime>>& runtime() const { return runtime_; }
  const std::shared_ptr<AgentStateDispatcher>& dispatcher() const { return dispatcher_; }
  const std::shared_ptr<AgentSessionIdentityAuthority>& session_identity() const {
    return session_identity_;
  }

 private:
  int64_t process_id_;
  std::shared_ptr<PoisonMutex<AgentRuntime>> runtime_;
  std::shared_ptr<AgentStateDispatcher> dispatcher_;
  std::shared_ptr<AgentSessionIdentityAuthority> session_identity_;
};

/// Whether a process of `kind` keeps an agent state.
constexpr bool keeps_agent_state(ProcessKind kind) {
  return kind == ProcessKind::Terminal || kind == ProcessKind::Agent;
}

/// Turns the instance's event emitter into the dispatcher's.
AgentStateEventEmitter agent_state_emitter(std::shared_ptr<EventEmitter> emitter);

}  // namespace plax
