#pragma once

// The two JSON columns of a process definition: `restart_when_changed` (an array of
// glob patterns) and `env` (an object of string values). Reading is lenient: a
// damaged column reads as empty instead of failing the row.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plax {

/// The strings of a JSON array of strings; NULL, unparsable text, another JSON type or
/// a non-string element give an empty list.
std::vector<std::string> parse_string_list_json(const std::optional<std::string>& text);

/// The members of a JSON object of string values; NULL, unparsable text, another JSON
/// type or a non-string value give an empty map.
std::map<std::string, std::string> parse_string_map_json(const std::optional<std::string>& text);

/// Compact JSON array text (`["a","b"]`), in list order; nothing when a text cannot be
/// written as JSON (it is not valid UTF-8).
std::optional<std::string> string_list_json(const std::vector<std::string>& items);

/// Compact JSON object text (`{"A":"1"}`), keys in name order; nothing when a text
/// cannot be written as JSON.
std::optional<std::string> string_map_json(const std::map<std::string, std::string>& entries);

}  // namespace plax
