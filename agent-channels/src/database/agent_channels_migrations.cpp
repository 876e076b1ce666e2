#include "database/agent_channels_migrations.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <string>

#include "common/unicode_text.hpp"

namespace plax::agent_channels {

namespace {

using MigrationResult = std::expected<void, AgentChannelsMigrationError>;

constexpr uint32_t kBatchVersion = 26;
constexpr uint32_t kTodoStatusVersion = 23;

constexpr std::string_view kCreateMigrationsTable =
    "CREATE TABLE IF NOT EXISTS migrations (\n"
    "    version INTEGER PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))\n"
    ")";

// Pre-release builds handed out versions 28 to 47 under other names; such a file has a
// numbering that this list cannot continue.
constexpr std::string_view kPreReleaseQuery =
    "SELECT EXISTS (SELECT 1 FROM migrations WHERE"
    " (version = 28 AND name <> 'timers_pending_id_index')"
    " OR (version = 29 AND name <> 'database_identity')"
    " OR (version BETWEEN 30 AND 47 AND NOT (version = 30 AND name = 'project_sync')))";

// Statements that meet a column or table that an earlier step already created, or never
// created, are skipped: the file already has the shape they were meant to give it.
bool is_skippable(const sqlite::Error& error) {
  const std::string& message = error.message;
  return message.find("duplicate column name:") != std::string::npos ||
         message.find("no such column:") != std::string::npos ||
         message.find("no such table:") != std::string::npos;
}

sqlite::Result<void> run_pieces(sqlite::Connection& connection, std::string_view sql) {
  size_t start = 0;
  while (start <= sql.size()) {
    size_t end = sql.find(';', start);
    if (end == std::string_view::npos) end = sql.size();
    std::string_view piece = text::trim_white_space(sql.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    if (auto ran = connection.exec(piece); !ran && !is_skippable(ran.error())) return ran;
  }
  return {};
}

// Whether the todos table's status check is already the one migration 23 installs.
sqlite::Result<bool> todo_status_already_final(sqlite::Connection& connection) {
  auto has_todos = connection.query_scalar<int64_t>(
      "SELECT EXISTS (SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'todos')");
  if (!has_todos) return std::unexpected(has_todos.error());
  if (*has_todos == 0) return false;
  auto title = connection.query_scalar<std::string>(
      "SELECT '__plax_migration_23_status_probe_' || lower(hex(randomblob(16)))");
  if (!title) return std::unexpected(title.error());
  auto savepoint = sqlite::Savepoint::begin(connection, "plax_migration_23_status_probe");
  if (!savepoint) return std::unexpected(savepoint.error());

  sqlite::Result<bool> answer;
  auto inserted = connection.execute(
      "INSERT INTO main.todos (project_id, title, status) VALUES (0, ?1, 'in_progress')", *title);
  if (inserted) {
    answer = probe_todo_status_migration(connection, *title);
  } else if (inserted.error().code == SQLITE_CONSTRAINT_CHECK) {
    auto open = connection.execute(
        "INSERT INTO main.todos (project_id, title, status) VALUES (0, ?1, 'open')", *title);
    answer = open ? sqlite::Result<bool>(false) : std::unexpected(open.error());
  } else {
    answer = std::unexpected(inserted.error());
  }
  // The probe row never survives, whatever the answer.
  if (auto rolled_back = savepoint->rollback(); !rolled_back) {
    return std::unexpected(rolled_back.error());
  }
  return answer;
}

MigrationResult apply_entry(sqlite::Connection& connection, const AgentChannelsMigration& entry) {
  if (entry.version == kBatchVersion) {
    if (auto ran = connection.exec(entry.sql); !ran) {
      return std::unexpected(AgentChannelsMigrationError::sql(ran.error()));
    }
    return {};
  }
  if (entry.version == kTodoStatusVersion) {
    auto already_final = todo_status_already_final(connection);
    if (!already_final)
      return std::unexpected(AgentChannelsMigrationError::sql(already_final.error()));
    if (*already_final) return {};
  }
  if (auto ran = run_pieces(connection, entry.sql); !ran) {
    return std::unexpected(AgentChannelsMigrationError::sql(ran.error()));
  }
  return {};
}

MigrationResult run_one(sqlite::Connection& connection, const AgentChannelsMigration& entry) {
  auto transaction = sqlite::Transaction::begin(connection, sqlite::TransactionKind::Immediate);
  if (!transaction) return std::unexpected(AgentChannelsMigrationError::sql(transaction.error()));
  // Leaving without a commit rolls the step back.
  if (auto applied = apply_entry(connection, entry); !applied) return applied;
  auto recorded = connection.execute("INSERT INTO migrations (version, name) VALUES (?1, ?2)",
                                     entry.version, entry.name);
  if (!recorded) return std::unexpected(AgentChannelsMigrationError::sql(recorded.error()));
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(AgentChannelsMigrationError::sql(committed.error()));
  }
  return {};
}

// The largest recorded version; none, or a value outside 32 bits, counts as 0. A failed read is
// an error: a locked or damaged file must not look new and be migrated again from the start.
sqlite::Result<uint32_t> recorded_version(sqlite::Connection& connection) {
  auto version = connection.query_scalar<sqlite::Value>("SELECT MAX(version) FROM migrations");
  if (!version) return std::unexpected(version.error());
  const auto* number = std::get_if<int64_t>(&*version);
  if (number == nullptr || *number < 0 || *number > std::numeric_limits<uint32_t>::max()) return 0;
  return static_cast<uint32_t>(*number);
}

}  // namespace

sqlite::Result<bool> probe_todo_status_migration(sqlite::Connection& connection,
                                                 std::string_view probe_title) {
  auto set_status = [&](std::string_view status) {
    return connection.execute("UPDATE main.todos SET status = ?2 WHERE title = ?1", probe_title,
                              status);
  };
  for (std::string_view status : {"open", "backlog", "completed"}) {
    auto updated = set_status(status);
    if (updated) continue;
    if (updated.error().code == SQLITE_CONSTRAINT_CHECK) return false;
    return std::unexpected(updated.error());
  }
  auto invalid = set_status("__plax_migration_23_invalid_status__");
  if (invalid) return false;
  if (invalid.error().code == SQLITE_CONSTRAINT_CHECK) return true;
  return std::unexpected(invalid.error());
}

std::expected<void, AgentChannelsMigrationError> run_agent_channels_migrations(
    sqlite::Connection& connection) {
  return run_agent_channels_migrations(connection, agent_channels_migrations());
}

std::expected<void, AgentChannelsMigrationError> run_agent_channels_migrations(
    sqlite::Connection& connection, std::span<const AgentChannelsMigration> entries) {
  if (auto created = connection.exec(kCreateMigrationsTable); !created) {
    return std::unexpected(AgentChannelsMigrationError::sql(created.error()));
  }
  auto pre_release = connection.query_scalar<int64_t>(kPreReleaseQuery);
  if (!pre_release) return std::unexpected(AgentChannelsMigrationError::sql(pre_release.error()));
  if (*pre_release != 0) {
    return std::unexpected(AgentChannelsMigrationError::pre_release_project_sync());
  }
  const auto current = recorded_version(connection);
  if (!current) return std::unexpected(AgentChannelsMigrationError::sql(current.error()));
  for (const AgentChannelsMigration& entry : entries) {
    if (entry.version <= *current) continue;
    if (auto ran = run_one(connection, entry); !ran) return ran;
  }
  return {};
}

}  // namespace plax::agent_channels
