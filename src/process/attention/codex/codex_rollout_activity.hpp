#pragma once

// One later line of a Codex rollout file (JSON Lines), and the user message it may carry.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plax::attention {

/// A rollout line: its time, its kind ("event_msg", "response_item", ...) and its payload as
/// parsed. Other members of the line are ignored.
struct CodexRolloutActivityEnvelope {
  std::string timestamp;
  std::string type;
  nlohmann::json payload;
};

/// Why a rollout line could not be read.
struct CodexRolloutReadError {
  std::string message;

  const std::string& display() const noexcept { return message; }
};

/// Reads one line (without its line break). A member given twice, a missing member, a
/// timestamp or type that is not text, or anything but white space after the object fails.
std::expected<CodexRolloutActivityEnvelope, CodexRolloutReadError> parse_codex_rollout_activity(
    std::string_view line);

/// The text the user typed, when the line records a user message: an "event_msg" of type
/// "user_message", or a user "response_item" message whose content kinds are all "user.".
std::optional<std::string> codex_rollout_user_message(const CodexRolloutActivityEnvelope& envelope);

}  // namespace plax::attention
