#pragma once

// The agent state as it travels from the analyzer to the dispatcher.

#include <cstdint>

namespace plax {

/// Packed flags: planning, idle, blocked (each 0 or 1). A planning byte of 2 means no change.
struct AgentStateValue {
  uint8_t planning = 0;
  uint8_t idle = 0;
  uint8_t blocked = 0;

  static constexpr AgentStateValue no_change() { return {2, 0, 0}; }
  static constexpr AgentStateValue of(bool planning, bool idle, bool blocked) {
    return {static_cast<uint8_t>(planning), static_cast<uint8_t>(idle),
            static_cast<uint8_t>(blocked)};
  }
  constexpr bool is_change() const { return planning != 2; }

  friend bool operator==(const AgentStateValue&, const AgentStateValue&) = default;
};

}  // namespace plax
