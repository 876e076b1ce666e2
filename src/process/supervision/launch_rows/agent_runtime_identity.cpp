#include "process/supervision/launch_rows/agent_runtime_identity.hpp"

#include <fmt/format.h>

#include "common/log.hpp"

namespace plax {
namespace {

constexpr std::string_view kProcessIdentitySql =
    "SELECT kind, command, agent_tool_id, agent_tool_installation_id FROM processes WHERE id = ?1";
constexpr std::string_view kToolIdentitySql =
    "SELECT command, default_args, tool_type, tool_type_mode FROM agent_tools WHERE id = ?1";
constexpr std::string_view kInstallationIdentitySql =
    "SELECT agent_tool_id, command, default_args FROM agent_tool_installations WHERE id = ?1";

/// Binds `id` as the only parameter and steps once: whether a row is there.
sqlite::Result<bool> step_by_id(sqlite::Statement& statement, int64_t id) {
  if (auto bound = statement.bind(1, id); !bound) return std::unexpected(bound.error());
  return statement.step();
}

DbResult<std::optional<AgentToolIdentityRow>> read_tool_row(sqlite::Connection& connection,
                                                            int64_t tool_id) {
  auto statement = connection.prepare(kToolIdentitySql);
  if (!statement) return std::unexpected(statement.error());
  auto has_row = step_by_id(*statement, tool_id);
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return std::optional<AgentToolIdentityRow>{};
  return AgentToolIdentityRow{statement->column_text(0), statement->column_text(1),
                              statement->column_text(2), statement->column_text(3)};
}

DbResult<std::optional<AgentInstallationIdentityRow>> read_installation_row(
    sqlite::Connection& connection, int64_t installation_id) {
  auto statement = connection.prepare(kInstallationIdentitySql);
  if (!statement) return std::unexpected(statement.error());
  auto has_row = step_by_id(*statement, installation_id);
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return std::optional<AgentInstallationIdentityRow>{};
  return AgentInstallationIdentityRow{statement->column_int64(0), statement->column_text(1),
                                      statement->column_text(2)};
}

}  // namespace

DbResult<std::optional<AgentRuntimeIdentity>> read_agent_runtime_identity(
    sqlite::Connection& connection, int64_t process_id,
    const std::optional<std::string>& command_override, const InstallationOverride& installation) {
  auto statement = connection.prepare(kProcessIdentitySql);
  if (!statement) return std::unexpected(statement.error());
  auto has_row = step_by_id(*statement, process_id);
  if (!has_row) return std::unexpected(has_row.error());
  // Universal agents choose their tool per launch, so they have no durable identity.
  if (!*has_row || statement->column_text(0) != "agent") {
    return std::optional<AgentRuntimeIdentity>{};
  }

  AgentRuntimeIdentity identity;
  identity.command = command_override ? *command_override : statement->column_text(1);
  identity.agent_tool_id = statement->column<std::optional<int64_t>>(2);
  identity.agent_tool_installation_id =
      installation.passed() ? installation.id() : statement->column<std::optional<int64_t>>(3);

  if (identity.agent_tool_id) {
    auto tool = read_tool_row(connection, *identity.agent_tool_id);
    if (!tool) return std::unexpected(tool.error());
    identity.tool = std::move(*tool);
  }
  if (identity.agent_tool_installation_id) {
    auto row = read_installation_row(connection, *identity.agent_tool_installation_id);
    if (!row) return std::unexpected(row.error());
    identity.installation = std::move(*row);
  }
  return identity;
}

std::expected<void, SessionRejectionReason> validate_agent_resume_identity(
    const std::weak_ptr<ProcessDatabase>& database, int64_t process_id,
    const std::optional<AgentRuntimeIdentity>& launch_identity) {
  if (!launch_identity) return std::unexpected(SessionRejectionReason::MissingDurableIdentity);
  const std::shared_ptr<ProcessDatabase> handle = database.lock();
  if (!handle) return std::unexpected(SessionRejectionReason::PersistenceUnavailable);

  auto fresh = with_process_database(*handle, [&](sqlite::Connection& connection) {
    return read_agent_runtime_identity(connection, process_id);
  });
  if (!fresh) {
    log_raw_line(fmt::format("\t[Process {}] Failed to validate agent resume identity: {}",
                             process_id, fresh.error().display()));
    return std::unexpected(SessionRejectionReason::PersistenceFailed);
  }
  if (!*fresh || **fresh != *launch_identity) {
    return std::unexpected(SessionRejectionReason::DurableIdentityChanged);
  }
  return {};
}

DbResult<bool> persist_agent_session_id(ProcessDatabase& database, int64_t process_id,
                                        std::string_view session_id,
                                        const AgentRuntimeIdentity& launch_identity) {
  return with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<bool> {
    // The comparison and the write share one immediate transaction, so no writer can change
    // the identity rows in between; the transaction rolls back on every early return.
    auto transaction = sqlite::Transaction::begin(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(transaction.error());
    auto fresh = read_agent_runtime_identity(connection, process_id);
    if (!fresh) return std::unexpected(fresh.error());
    if (!*fresh || **fresh != launch_identity) {
      if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(committed.error());
      }
      return false;
    }
    auto changed = connection.execute("UPDATE processes SET last_session_id = ?1 WHERE id = ?2",
                                      session_id, process_id);
    if (!changed) return std::unexpected(changed.error());
    if (auto committed = transaction->commit(); !committed) {
      return std::unexpected(committed.error());
    }
    return *changed > 0;
  });
}

DbResult<bool> is_persisted_agent_session(ProcessDatabase& database, int64_t process_id,
                                          std::string_view session_id) {
  return with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<bool> {
    auto exists = connection.query_scalar<bool>(
        "SELECT EXISTS(SELECT 1 FROM processes WHERE id = ?1 AND last_session_id = ?2)", process_id,
        session_id);
    if (!exists) return std::unexpected(exists.error());
    return *exists;
  });
}

DbResult<bool> set_resume_on_launch(ProcessDatabase& database, int64_t process_id, bool resume) {
  return with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<bool> {
    auto changed = connection.execute(
        "UPDATE processes SET resume_on_launch = ?1 WHERE id = ?2 AND kind = 'agent'", resume,
        process_id);
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
  });
}

}  // namespace plax
