#include "db/workspace_rows.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <locale.h>
#include <array>
#include <charconv>
#include <clocale>
#include <cwctype>

#include "common/unicode_text.hpp"
#include "common/uuid_v4.hpp"
#include "db/checked_columns.hpp"

namespace plax {

namespace {

constexpr std::array<std::string_view, 8> kWorkspaceColors = {"slate",  "blue", "green",  "red",
                                                              "purple", "cyan", "orange", "pink"};
constexpr std::array<std::string_view, 6> kImageIconExtensions = {".png", ".jpg", ".jpeg",
                                                                  ".gif", ".ico", ".webp"};

// ---- text helpers ----

// The text with every malformed sequence (overlong forms and surrogates included) replaced
// by U+FFFD and White_Space trimmed from both ends.
std::string clean_trimmed(std::string_view text) {
  return std::string(text::trim_white_space(text::utf8_lossy(text)));
}

// Unconditional upper-case mappings that expand to more than one character.
struct SpecialUpper {
  char32_t from;
  std::u32string_view to;
};
constexpr std::array<SpecialUpper, 22> kSpecialUpper = {{
    {U'\u00DF', U"SS"},
    {U'\u0149', U"\u02BCN"},
    {U'\u01F0', U"J\u030C"},
    {U'\u0390', U"\u0399\u0308\u0301"},
    {U'\u03B0', U"\u03A5\u0308\u0301"},
    {U'\u0587', U"\u0535\u0552"},
    {U'\u1E96', U"H\u0331"},
    {U'\u1E97', U"T\u0308"},
    {U'\u1E98', U"W\u030A"},
    {U'\u1E99', U"Y\u030A"},
    {U'\u1E9A', U"A\u02BE"},
    {U'\uFB00', U"FF"},
    {U'\uFB01', U"FI"},
    {U'\uFB02', U"FL"},
    {U'\uFB03', U"FFI"},
    {U'\uFB04', U"FFL"},
    {U'\uFB05', U"ST"},
    {U'\uFB06', U"ST"},
    {U'\uFB13', U"\u0544\u0546"},
    {U'\uFB14', U"\u0544\u0535"},
    {U'\uFB15', U"\u0544\u053B"},
    {U'\uFB16', U"\u054E\u0546"},
}};

locale_t utf8_ctype_locale() {
  static const locale_t locale =
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

void append_upper(std::u32string& out, char32_t c) {
  for (const auto& special : kSpecialUpper) {
    if (special.from == c) {
      out += special.to;
      return;
    }
  }
  if (c < 0x80) {
    out += (c >= U'a' && c <= U'z') ? c - 0x20 : c;
    return;
  }
  if (locale_t locale = utf8_ctype_locale(); locale != static_cast<locale_t>(nullptr)) {
    out += static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
    return;
  }
  out += c;
}

// ---- settings value parsing ----

// An optional sign and ASCII digits only, fitting a signed 64-bit integer.
std::optional<int64_t> parse_decimal_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::string buffer = negative ? "-" + std::string(digits) : std::string(digits);
  int64_t value = 0;
  auto [end, error] = std::from_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc() || end != buffer.data() + buffer.size()) return std::nullopt;
  return value;
}

}  // namespace

void to_json(nlohmann::json& json, const WorkspaceRecord& record) {
  json = nlohmann::json{{"id", record.id},
                        {"uuid", record.uuid},
                        {"name", record.name},
                        {"icon", record.icon},
                        {"color", record.color},
                        {"position", record.position},
                        {"createdAt", record.created_at},
                        {"updatedAt", record.updated_at},
                        {"projectCount", record.project_count}};
}

DbResult<WorkspaceRecord> load_workspace_record(sqlite::Connection& connection,
                                                int64_t workspace_id) {
  auto statement = connection.prepare(
      "SELECT w.id, w.uuid, w.name, w.icon, w.color, w.position, w.created_at, w.updated_at,"
      " COUNT(p.id) AS project_count"
      " FROM workspaces w LEFT JOIN projects p ON p.workspace_id = w.id"
      " WHERE w.id = ?1 GROUP BY w.id LIMIT 1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, workspace_id); !bound) return std::unexpected(bound.error());
  auto record = db_columns::read_optional_row<WorkspaceRecord>(
      *statement, [](const sqlite::Statement& row) -> sqlite::Result<WorkspaceRecord> {
        WorkspaceRecord r;
        auto id = db_columns::read_int64(row, 0);
        auto uuid = db_columns::read_text(row, 1);
        auto name = db_columns::read_text(row, 2);
        auto icon = db_columns::read_text(row, 3);
        auto color = db_columns::read_text(row, 4);
        auto position = db_columns::read_int64(row, 5);
        auto created = db_columns::read_text(row, 6);
        auto updated = db_columns::read_text(row, 7);
        auto count = db_columns::read_int64(row, 8);
        if (!id) return std::unexpected(id.error());
        if (!uuid) return std::unexpected(uuid.error());
        if (!name) return std::unexpected(name.error());
        if (!icon) return std::unexpected(icon.error());
        if (!color) return std::unexpected(color.error());
        if (!position) return std::unexpected(position.error());
        if (!created) return std::unexpected(created.error());
        if (!updated) return std::unexpected(updated.error());
        if (!count) return std::unexpected(count.error());
        return WorkspaceRecord{*id,       *uuid,    *name,    *icon, *color,
                               *position, *created, *updated, *count};
      });
  if (!record) return std::unexpected(record.error());
  if (!*record) {
    return std::unexpected(ProcessDatabaseError::not_found(
        fmt::format("Workspace with ID {} not found", workspace_id)));
  }
  return std::move(**record);
}

DbResult<bool> workspace_exists(sqlite::Connection& connection, int64_t workspace_id) {
  auto count = connection.query_scalar<int64_t>("SELECT COUNT(*) FROM workspaces WHERE id = ?1",
                                                workspace_id);
  if (!count) return std::unexpected(count.error());
  return *count > 0;
}

DbResult<int64_t> count_workspaces(sqlite::Connection& connection) {
  auto count = connection.query_scalar<int64_t>("SELECT COUNT(*) FROM workspaces");
  if (!count) return std::unexpected(count.error());
  return *count;
}

DbResult<int64_t> count_workspace_projects(sqlite::Connection& connection, int64_t workspace_id) {
  auto count = connection.query_scalar<int64_t>(
      "SELECT COUNT(*) FROM projects WHERE workspace_id = ?1", workspace_id);
  if (!count) return std::unexpected(count.error());
  return *count;
}

DbResult<int64_t> ensure_default_workspace_id(sqlite::Connection& connection) {
  auto stored = connection.query_optional<std::string>("SELECT value FROM settings WHERE key = ?1",
                                                       kDefaultWorkspaceSettingKey);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    if (auto id = parse_decimal_id(**stored)) {
      auto exists = workspace_exists(connection, *id);
      if (!exists) return std::unexpected(exists.error());
      if (*exists) {
        // The schema's placement trigger only trusts the canonical form of the id.
        if (**stored != std::to_string(*id)) {
          if (auto written = store_default_workspace_id(connection, *id); !written) {
            return std::unexpected(written.error());
          }
        }
        return *id;
      }
    }
  }

  auto first = connection.query_optional<int64_t>(
      "SELECT id FROM workspaces ORDER BY position ASC, id ASC LIMIT 1");
  if (!first) return std::unexpected(first.error());
  if (*first) {
    if (auto written = store_default_workspace_id(connection, **first); !written) {
      return std::unexpected(written.error());
    }
    return **first;
  }

  auto inserted = connection.execute(
      "INSERT INTO workspaces (uuid, name, icon, color, position) VALUES (?1, 'Default Workspace', "
      "'DW', 'slate', 0)",
      new_workspace_uuid());
  if (!inserted) return std::unexpected(inserted.error());
  const int64_t id = connection.last_insert_rowid();
  if (auto written = store_default_workspace_id(connection, id); !written)
    return std::unexpected(written.error());
  return id;
}

DbResult<void> store_default_workspace_id(sqlite::Connection& connection, int64_t workspace_id) {
  auto written = connection.execute(
      "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, datetime('now'))"
      " ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      kDefaultWorkspaceSettingKey, std::to_string(workspace_id));
  if (!written) return std::unexpected(written.error());
  return {};
}

std::optional<int64_t> find_replacement_default_workspace(sqlite::Connection& connection,
                                                          std::optional<int64_t> preferred_id,
                                                          int64_t excluded_id) {
  if (preferred_id) return preferred_id;
  auto first = connection.query_optional<int64_t>(
      "SELECT id FROM workspaces WHERE id != ?1 ORDER BY position ASC, id ASC LIMIT 1",
      excluded_id);
  if (!first) return std::nullopt;
  return *first;
}

DbResult<void> renumber_workspace_positions(sqlite::Connection& connection) {
  auto ids = connection.query_all("SELECT id FROM workspaces ORDER BY position ASC, id ASC",
                                  [](const sqlite::Statement& row) { return row.column_int64(0); });
  if (!ids) return std::unexpected(ids.error());
  auto statement = connection.prepare("UPDATE workspaces SET position = ?1 WHERE id = ?2");
  if (!statement) return std::unexpected(statement.error());
  int64_t position = 0;
  for (int64_t id : *ids) {
    if (auto reset = statement->reset(); !reset) return std::unexpected(reset.error());
    if (auto bound = statement->bind_all(position, id); !bound)
      return std::unexpected(bound.error());
    if (auto ran = statement->run(); !ran) return std::unexpected(ran.error());
    position += 1000;
  }
  return {};
}

DbResult<std::optional<std::string>> normalize_workspace_icon(std::string_view icon) {
  const std::string trimmed = clean_trimmed(icon);
  const bool image = !trimmed.empty() && is_image_icon_path(trimmed);
  if (image && trimmed.front() == '~') {
    return std::unexpected(ProcessDatabaseError::validation(
        "Workspace image icon path must be absolute, not home-relative (~)"));
  }
  if (trimmed.empty()) return std::optional<std::string>{};
  if (image) return std::optional<std::string>{trimmed};
  std::u32string upper;
  for (size_t pos = 0; pos < trimmed.size() && upper.size() < 2;) {
    const text::DecodedChar decoded = text::decode_utf8_at(trimmed, pos);
    append_upper(upper, decoded.code_point);
    pos += decoded.length;
  }
  if (upper.size() > 2) upper.resize(2);
  std::string letters;
  for (char32_t c : upper) text::append_utf8(letters, c);
  return std::optional<std::string>{std::move(letters)};
}

DbResult<std::string> normalize_workspace_color(std::string_view color) {
  std::string normalized = text::ascii_lower(clean_trimmed(color));
  for (std::string_view known : kWorkspaceColors) {
    if (normalized == known) return normalized;
  }
  if (normalized == "none") return normalized;
  std::string choices;
  for (std::string_view known : kWorkspaceColors) {
    if (!choices.empty()) choices += ", ";
    choices += known;
  }
  return std::unexpected(ProcessDatabaseError::validation(
      fmt::format("Workspace color must be one of {}, or {}", choices, "none")));
}

bool is_image_icon_path(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  std::string_view cut = lower;
  if (size_t mark = cut.find_first_of("?#"); mark != std::string_view::npos)
    cut = cut.substr(0, mark);
  if (cut.size() <= 3) return false;
  bool has_extension = false;
  for (std::string_view extension : kImageIconExtensions) {
    if (cut.ends_with(extension)) has_extension = true;
  }
  if (!has_extension) return false;
  if (lower.size() <= 1) return false;
  return lower.starts_with('/') || lower.starts_with("~/") || lower.starts_with("file://") ||
         lower[1] == ':';
}

std::string new_workspace_uuid() { return new_uuid_v4(); }

}  // namespace plax
