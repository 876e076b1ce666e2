#include "process/attention/codex/codex_session_meta.hpp"

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace plax::attention {
namespace {

using nlohmann::json;

std::unexpected<CodexRolloutReadError> read_error(std::string message) {
  return std::unexpected(CodexRolloutReadError{std::move(message)});
}

/// Watches the parse for a member given twice in the envelope object or the payload object.
/// Values that the readers skip are not looked into, whatever they hold.
class RecordMemberWatch {
 public:
  bool repeated() const { return repeated_; }

  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        open(event == json::parse_event_t::object_start);
        break;
      case json::parse_event_t::key:
        if (!stack_.empty()) {
          Container& top = stack_.back();
          top.last_key = parsed.get<std::string>();
          if (top.record && !top.keys.insert(top.last_key).second) repeated_ = true;
        }
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        stack_.pop_back();
        element_done();
        break;
      case json::parse_event_t::value:
        element_done();
        break;
    }
    return true;
  }

 private:
  enum class Role { Envelope, Payload, Other };
  struct Container {
    Role role = Role::Other;
    bool is_object = false;
    bool record = false;
    std::size_t index = 0;
    std::string last_key;
    std::set<std::string> keys;
  };

  void open(bool is_object) {
    Role role = Role::Other;
    if (stack_.empty()) {
      role = Role::Envelope;
    } else if (const Container& parent = stack_.back(); parent.role == Role::Envelope) {
      const bool payload_slot = parent.is_object ? parent.last_key == "payload" : parent.index == 2;
      if (payload_slot) role = Role::Payload;
    }
    stack_.push_back({role, is_object, is_object && role != Role::Other, 0, {}, {}});
  }

  void element_done() {
    if (!stack_.empty() && !stack_.back().is_object) ++stack_.back().index;
  }

  std::vector<Container> stack_;
  bool repeated_ = false;
};

/// A required text member: an object member by name or an array element by position.
std::expected<std::string, CodexRolloutReadError> text_field(const json& record,
                                                             std::string_view name,
                                                             std::size_t position) {
  const json* value = nullptr;
  if (record.is_object()) {
    auto it = record.find(name);
    if (it == record.end()) return read_error("missing field `" + std::string(name) + "`");
    value = &*it;
  } else {
    value = &record[position];
  }
  if (!value->is_string()) {
    return read_error("invalid type for `" + std::string(name) + "`, expected a string");
  }
  return value->get<std::string>();
}

/// The record as an object, or as an array of exactly `count` values.
std::expected<void, CodexRolloutReadError> record_shape(const json& record, std::string_view type,
                                                        std::size_t count) {
  if (record.is_object()) return {};
  if (record.is_array()) {
    if (record.size() == count) return {};
    return read_error("invalid length " + std::to_string(record.size()) + ", expected " +
                      std::string(type) + " with " + std::to_string(count) + " elements");
  }
  return read_error("invalid type, expected " + std::string(type));
}

std::expected<CodexSessionMeta, CodexRolloutReadError> read_meta(const json& record) {
  if (auto shape = record_shape(record, "struct CodexSessionMeta", 8); !shape) {
    return std::unexpected(shape.error());
  }
  constexpr std::array<std::string_view, 8> kNames = {
      "session_id", "id",     "timestamp",     "cwd",
      "originator", "source", "thread_source", "model_provider"};
  std::array<std::string, 8> texts;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == "source") continue;
    auto text = text_field(record, kNames[i], i);
    if (!text) return std::unexpected(text.error());
    texts[i] = std::move(*text);
  }
  json source;
  if (record.is_object()) {
    if (auto it = record.find("source"); it != record.end()) source = *it;
  } else {
    source = record[5];
  }
  return CodexSessionMeta{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]),
                          std::move(texts[3]), std::move(texts[4]), std::move(source),
                          std::move(texts[6]), std::move(texts[7])};
}

}  // namespace

std::expected<CodexSessionMetaEnvelope, CodexRolloutReadError> read_session_meta_envelope(
    std::string_view line) {
  RecordMemberWatch watch;
  json value;
  try {
    value = json::parse(line, std::ref(watch));
  } catch (const json::exception& e) {
    return read_error(e.what());
  }
  if (watch.repeated()) return read_error("duplicate field in session metadata");
  if (auto shape = record_shape(value, "struct CodexSessionMetaEnvelope", 3); !shape) {
    return std::unexpected(shape.error());
  }
  auto timestamp = text_field(value, "timestamp", 0);
  if (!timestamp) return std::unexpected(timestamp.error());
  auto type = text_field(value, "type", 1);
  if (!type) return std::unexpected(type.error());
  const json* payload = nullptr;
  if (value.is_object()) {
    auto it = value.find("payload");
    if (it == value.end()) return read_error("missing field `payload`");
    payload = &*it;
  } else {
    payload = &value[2];
  }
  auto meta = read_meta(*payload);
  if (!meta) return std::unexpected(meta.error());
  return CodexSessionMetaEnvelope{std::move(*timestamp), std::move(*type), std::move(*meta)};
}

bool is_root_source(const nlohmann::json& source) { return source == "cli" || source == "vscode"; }

}  // namespace plax::attention
