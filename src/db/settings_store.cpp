#include "db/settings_store.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "db/durable_setting.hpp"

namespace plax {

DbResult<std::optional<std::string>> get_setting(ProcessDatabase& database, std::string_view key) {
  return with_process_database(
      database, [&](sqlite::Connection& connection) -> DbResult<std::optional<std::string>> {
        auto value = connection.query_optional<std::string>(
            "SELECT value FROM settings WHERE key = ?1", key);
        if (!value) return std::unexpected(ProcessDatabaseError(value.error()));
        return std::move(*value);
      });
}

DbResult<void> set_setting(ProcessDatabase& database, std::string_view key,
                           std::string_view value) {
  auto written =
      with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<void> {
        auto changed = connection.execute(
            "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, datetime('now')) "
            "ON CONFLICT(key) DO UPDATE SET value = ?2, updated_at = datetime('now')",
            key, value);
        if (!changed) return std::unexpected(ProcessDatabaseError(changed.error()));
        return {};
      });
  if (!written) return written;
  DurableSetting::from_settings_key(database, key);
  return {};
}

DbResult<bool> delete_setting(ProcessDatabase& database, std::string_view key) {
  auto removed =
      with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<bool> {
        auto changed = connection.execute("DELETE FROM settings WHERE key = ?1", key);
        if (!changed) return std::unexpected(ProcessDatabaseError(changed.error()));
        return *changed > 0;
      });
  if (removed && *removed) DurableSetting::from_settings_key(database, key);
  return removed;
}

std::expected<std::optional<bool>, std::string> read_bool_setting(ProcessDatabase& database,
                                                                  std::string_view key) {
  auto stored = get_setting(database, key);
  if (!stored) {
    return std::unexpected(fmt::format("Failed to read persisted setting {}: {}",
                                       quoted_debug_text(key), stored.error().display()));
  }
  if (!stored->has_value()) return std::optional<bool>{};
  const std::string& text = **stored;
  if (text == "true") return std::optional<bool>{true};
  if (text == "false") return std::optional<bool>{false};
  return std::unexpected(fmt::format(
      "Invalid persisted boolean for setting {}: {}; expected exactly \"true\" or \"false\"",
      quoted_debug_text(key), quoted_debug_text(text)));
}

bool read_bool_setting_or(ProcessDatabase& database, std::string_view key, bool fallback) {
  auto value = read_bool_setting(database, key);
  if (!value) {
    log_line("Settings", value.error());
    return fallback;
  }
  return value->value_or(fallback);
}

std::string quoted_debug_text(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 control characters (U+0080 to U+009F) are escaped like the C0 ones.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace plax
