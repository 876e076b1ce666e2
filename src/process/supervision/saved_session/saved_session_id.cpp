#include "process/supervision/saved_session/saved_session_id.hpp"

namespace plax {

DbResult<std::optional<std::string>> read_saved_session_id(sqlite::Connection& connection,
                                                           int64_t process_id) {
  auto row = connection.query_optional<std::optional<std::string>>(
      "SELECT last_session_id FROM processes WHERE id = ?1", process_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::move(**row);
}

DbResult<SessionSaveOutcome> save_session_id_if_missing(ProcessDatabase& database,
                                                        int64_t process_id,
                                                        std::string_view session_id,
                                                        const AgentRuntimeIdentity& expected,
                                                        bool write_if_missing) {
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<SessionSaveOutcome> {
        auto current = read_agent_runtime_identity(connection, process_id);
        if (!current) return std::unexpected(current.error());
        if (!*current || **current != expected) return SessionSaveOutcome::NotStored;

        auto saved = read_saved_session_id(connection, process_id);
        if (!saved) return std::unexpected(saved.error());
        if (*saved) {
          return **saved == session_id ? SessionSaveOutcome::AlreadySaved
                                       : SessionSaveOutcome::NotStored;
        }
        if (!write_if_missing) return SessionSaveOutcome::NotStored;
        auto changed = connection.execute(
            "UPDATE processes SET last_session_id = ?2 WHERE id = ?1 AND last_session_id IS NULL",
            process_id, session_id);
        if (!changed) return std::unexpected(changed.error());
        return *changed == 1 ? SessionSaveOutcome::Stored : SessionSaveOutcome::NotStored;
      });
}

}  // namespace plax
