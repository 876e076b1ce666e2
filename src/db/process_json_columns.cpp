#include "db/process_json_columns.hpp"

#include <nlohmann/json.hpp>

namespace plax {

namespace {

nlohmann::json parse_quietly(const std::optional<std::string>& text) {
  if (!text) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
}

std::optional<std::string> dump_strictly(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> parse_string_list_json(const std::optional<std::string>& text) {
  const nlohmann::json parsed = parse_quietly(text);
  std::vector<std::string> items;
  if (!parsed.is_array()) return items;
  for (const auto& element : parsed) {
    if (!element.is_string()) return {};
    items.push_back(element.get<std::string>());
  }
  return items;
}

std::map<std::string, std::string> parse_string_map_json(const std::optional<std::string>& text) {
  const nlohmann::json parsed = parse_quietly(text);
  std::map<std::string, std::string> entries;
  if (!parsed.is_object()) return entries;
  for (const auto& [key, value] : parsed.items()) {
    if (!value.is_string()) return {};
    entries.insert_or_assign(key, value.get<std::string>());
  }
  return entries;
}

std::optional<std::string> string_list_json(const std::vector<std::string>& items) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& item : items) array.push_back(item);
  return dump_strictly(array);
}

std::optional<std::string> string_map_json(const std::map<std::string, std::string>& entries) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : entries) object[key] = value;
  return dump_strictly(object);
}

}  // namespace plax
