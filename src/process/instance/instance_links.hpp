#pragma once

// What an instance reaches in the areas that sit beside it: the agent state of the
// process and the terminal's patch stream. Those areas implement these interfaces; an
// instance without them (a plain command, or a test) carries on with the defaults.

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "process/instance/exit_transition.hpp"

namespace plax {

/// The agent side of a process: its session identity and its agent-state dispatcher.
class InstanceAgentLink {
 public:
  virtual ~InstanceAgentLink() = default;
  /// Whether the session identity holds a current session id; an error when its lock is
  /// poisoned.
  virtual std::expected<bool, std::string> has_current_session_id() = 0;
  /// Stops the agent-state dispatcher and joins its worker; a second call does nothing.
  virtual void shutdown_agent_state_dispatcher() = 0;
  /// The program's interaction state; 2 and 3 mean it reads input.
  virtual uint8_t interaction_state() = 0;
};

/// The terminal's patch stream, as far as the end of a run concerns it.
class TerminalExitFinalizer {
 public:
  virtual ~TerminalExitFinalizer() = default;
  /// Sends the final patches of the ended run to the attached viewers and invalidates
  /// their attachments. Never fails from the caller's view.
  virtual ExitPatchFanout finalize_for_exit(const nlohmann::ordered_json& details) = 0;
};

}  // namespace plax
