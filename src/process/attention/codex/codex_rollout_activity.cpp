#include "process/attention/codex/codex_rollout_activity.hpp"

#include <set>

namespace plax::attention {
namespace {

using nlohmann::json;

std::unexpected<CodexRolloutReadError> read_error(std::string message) {
  return std::unexpected(CodexRolloutReadError{std::move(message)});
}

const json* member(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json& value, std::string_view name) {
  const json* m = member(value, name);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

bool is_user_content_kinds(const json* kinds) {
  if (kinds == nullptr || !kinds->is_array() || kinds->empty()) return false;
  for (const json& kind : *kinds) {
    if (!kind.is_string() || !kind.get_ref<const std::string&>().starts_with("user.")) return false;
  }
  return true;
}

std::optional<std::string> response_item_user_text(const json& payload) {
  if (string_member(payload, "role") != "user") return std::nullopt;
  const json* passthrough = member(payload, "internal_chat_message_metadata_passthrough");
  if (passthrough == nullptr ||
      !is_user_content_kinds(member(*passthrough, "content_item_kinds"))) {
    return std::nullopt;
  }
  const json* content = member(payload, "content");
  if (content == nullptr || !content->is_array()) return std::nullopt;
  std::string text;
  for (const json& item : *content) {
    auto part = string_member(item, "text");
    if (!part) return std::nullopt;
    text += *part;
  }
  return text;
}

}  // namespace

std::expected<CodexRolloutActivityEnvelope, CodexRolloutReadError> parse_codex_rollout_activity(
    std::string_view line) {
  std::set<std::string, std::less<>> top_level_members;
  bool repeated_member = false;
  // The reader keeps the last of two equal members; a repeated member of the line itself is
  // refused here instead, so that no field can be shadowed.
  auto watch_members = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key &&
        !top_level_members.insert(parsed.get<std::string>()).second) {
      repeated_member = true;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(line, watch_members);
  } catch (const json::exception& e) {
    return read_error(e.what());
  }
  if (repeated_member) return read_error("duplicate member in rollout line");
  if (!value.is_object()) return read_error("rollout line is not a JSON object");
  auto timestamp = member(value, "timestamp");
  auto type = member(value, "type");
  auto payload = member(value, "payload");
  if (timestamp == nullptr || type == nullptr || payload == nullptr) {
    return read_error("rollout line lacks timestamp, type or payload");
  }
  if (!timestamp->is_string() || !type->is_string()) {
    return read_error("rollout line timestamp and type must be strings");
  }
  return CodexRolloutActivityEnvelope{timestamp->get<std::string>(), type->get<std::string>(),
                                      std::move(value["payload"])};
}

std::optional<std::string> codex_rollout_user_message(
    const CodexRolloutActivityEnvelope& envelope) {
  auto payload_type = string_member(envelope.payload, "type");
  if (!payload_type) return std::nullopt;
  if (envelope.type == "event_msg" && *payload_type == "user_message") {
    return string_member(envelope.payload, "message");
  }
  if (envelope.type == "response_item" && *payload_type == "message") {
    return response_item_user_text(envelope.payload);
  }
  return std::nullopt;
}

}  // namespace plax::attention
