#pragma once

// Names of the kinds of managed process (the kind itself is the database's), and which agent
// tool runs when it is an agent. The numbers are part of the wire format.

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/process_kind.hpp"

namespace plax {

/// "Command", "Terminal", "Agent", "UniversalAgent": the names in log lines and diagnostics.
constexpr std::string_view process_kind_log_name(ProcessKind kind) {
  switch (kind) {
    case ProcessKind::Command:
      return "Command";
    case ProcessKind::Terminal:
      return "Terminal";
    case ProcessKind::Agent:
      return "Agent";
    case ProcessKind::UniversalAgent:
      return "UniversalAgent";
  }
  return "Command";
}

enum class AgentToolType : uint8_t {
  Claude = 0,
  Codex = 1,
  Amp = 2,
  Gemini = 3,
  OpenCode = 4,
  Copilot = 5,
  Kimi = 6,
  Antigravity = 7,
  Muse = 8,
  Generic = 9,
};

/// The byte that stands for "no agent tool" where a tool type is kept as a byte.
inline constexpr uint8_t kNoAgentToolType = 255;

constexpr std::string_view agent_tool_type_name(AgentToolType type) {
  constexpr std::string_view kNames[] = {"Claude",  "Codex", "Amp",         "Gemini", "OpenCode",
                                         "Copilot", "Kimi",  "Antigravity", "Muse",   "Generic"};
  const auto index = static_cast<uint8_t>(type);
  return index < std::size(kNames) ? kNames[index] : std::string_view("Generic");
}

/// "claude", "codex", ..., "open_code", ...: the tool type in events.
constexpr std::string_view agent_tool_type_wire_name(AgentToolType type) {
  constexpr std::string_view kNames[] = {"claude",  "codex", "amp",         "gemini", "open_code",
                                         "copilot", "kimi",  "antigravity", "muse",   "generic"};
  const auto index = static_cast<uint8_t>(type);
  return index < std::size(kNames) ? kNames[index] : std::string_view("generic");
}

/// The tool type a stored byte names; nothing for 255 and unknown values.
constexpr std::optional<AgentToolType> agent_tool_type_from_byte(uint8_t byte) {
  if (byte > static_cast<uint8_t>(AgentToolType::Generic)) return std::nullopt;
  return static_cast<AgentToolType>(byte);
}

}  // namespace plax
