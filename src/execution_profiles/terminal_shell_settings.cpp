#include "execution_profiles/terminal_shell_settings.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/unicode_text.hpp"
#include "db/settings_store.hpp"

namespace plax {
namespace {

using nlohmann::json;

/// How the JSON reader names an unexpected value.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
      return fmt::format("string {}", value.dump());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

/// Parses a whole document. When asked, notes the first member that a profile object
/// (an object directly inside the top array) repeats.
std::expected<json, std::string> parse_document(
    std::string_view text, std::optional<std::string>* duplicate_profile_member = nullptr) {
  std::vector<bool> containers;  // true for objects
  std::vector<std::set<std::string>> keys;
  json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        containers.push_back(true);
        keys.emplace_back();
        break;
      case json::parse_event_t::array_start:
        containers.push_back(false);
        keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!containers.empty()) containers.pop_back();
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key: {
        if (duplicate_profile_member != nullptr && containers.size() == 2 && !containers[0] &&
            containers[1] && parsed.is_string()) {
          const std::string& name = parsed.get_ref<const std::string&>();
          bool known = name == "id" || name == "name" || name == "command";
          if (known && !keys.back().insert(name).second && !*duplicate_profile_member) {
            *duplicate_profile_member = name;
          }
        }
        break;
      }
      case json::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), callback);
  } catch (const json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = text::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::expected<std::set<std::string>, std::string> parse_hidden_profile_ids(std::string_view text) {
  auto document = parse_document(text);
  if (!document) return std::unexpected(document.error());
  if (!document->is_array()) return std::unexpected(invalid_type(*document, "a sequence"));
  std::set<std::string> ids;
  for (const auto& item : *document) {
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
    ids.insert(item.get<std::string>());
  }
  return ids;
}

std::expected<std::vector<CustomTerminalShellProfile>, std::string> parse_custom_profiles(
    std::string_view text) {
  std::optional<std::string> duplicate;
  auto document = parse_document(text, &duplicate);
  if (!document) return std::unexpected(document.error());
  if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
  if (!document->is_array()) return std::unexpected(invalid_type(*document, "a sequence"));
  std::vector<CustomTerminalShellProfile> profiles;
  for (const auto& item : *document) {
    if (!item.is_object()) {
      return std::unexpected(invalid_type(item, "struct CustomTerminalShellProfile"));
    }
    CustomTerminalShellProfile profile;
    for (auto [member, field] : {std::pair{"id", &profile.id}, std::pair{"name", &profile.name},
                                 std::pair{"command", &profile.command}}) {
      auto found = item.find(member);
      if (found == item.end()) return std::unexpected(fmt::format("missing field `{}`", member));
      if (!found->is_string()) return std::unexpected(invalid_type(*found, "a string"));
      *field = found->get<std::string>();
    }
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

std::expected<TerminalShellSettings, std::string> load_terminal_shell_settings(
    ProcessDatabase& database) {
  TerminalShellSettings settings;
  auto read = [&](std::string_view key) -> std::expected<std::optional<std::string>, std::string> {
    auto value = get_setting(database, key);
    if (!value) return std::unexpected(value.error().display());
    return *value;
  };
  auto invalid = [](std::string_view key, const std::string& message) {
    return std::unexpected(fmt::format("Invalid setting {}: {}", key, message));
  };

  for (auto [key, field] :
       {std::pair{kDefaultExecutionProfileKey, &settings.default_execution_profile},
        std::pair{kDefaultTerminalShellProfileKey, &settings.default_terminal_shell_profile},
        std::pair{kDefaultTerminalShellKey, &settings.legacy_default_terminal_shell}}) {
    auto value = read(key);
    if (!value) return std::unexpected(value.error());
    *field = trimmed_or_absent(*value);
  }

  auto hidden = read(kHiddenProfileIdsKey);
  if (!hidden) return std::unexpected(hidden.error());
  if (*hidden) {
    auto ids = parse_hidden_profile_ids(**hidden);
    if (!ids) return invalid(kHiddenProfileIdsKey, ids.error());
    settings.hidden_profile_ids = std::move(*ids);
  }

  auto custom = read(kCustomProfilesKey);
  if (!custom) return std::unexpected(custom.error());
  if (*custom) {
    auto profiles = parse_custom_profiles(**custom);
    if (!profiles) return invalid(kCustomProfilesKey, profiles.error());
    settings.custom_profiles = std::move(*profiles);
  }
  return settings;
}

}  // namespace plax
