#pragma once

// The durable key-value table `settings` of the main database. Values are
// text; a missing setting is a missing row, and each reader applies its own
// default. Every write that commits hands its key to the durable-setting
// notification after the handle has been given back.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/process_database.hpp"

namespace plax {

/// The stored value of `key`, or nothing when it has no row.
DbResult<std::optional<std::string>> get_setting(ProcessDatabase& database, std::string_view key);

/// Inserts or replaces the value of `key` and stamps its update time.
DbResult<void> set_setting(ProcessDatabase& database, std::string_view key, std::string_view value);

/// Removes the row of `key`; true when a row was removed.
DbResult<bool> delete_setting(ProcessDatabase& database, std::string_view key);

/// Reads a boolean setting stored as exactly "true" or "false" (byte for byte).
/// Nothing when the key has no row. Errors are texts: "Failed to read persisted setting
/// {}: {}" and "Invalid persisted boolean for setting {}: {}; expected exactly "true" or
/// "false"", with the key and the stored value in quoted debug form.
std::expected<std::optional<bool>, std::string> read_bool_setting(ProcessDatabase& database,
                                                                  std::string_view key);

/// `read_bool_setting` for callers that fall back to a default: a failure is logged
/// under "[Settings]" and gives `fallback`, as does a missing row.
bool read_bool_setting_or(ProcessDatabase& database, std::string_view key, bool fallback);

/// A text in double quotes with backslash escapes for quotes, backslashes and
/// control characters (how settings keys and values appear in messages).
std::string quoted_debug_text(std::string_view text);

}  // namespace plax
