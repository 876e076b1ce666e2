#include "todo_db/lock_leases.hpp"

#include "db/checked_columns.hpp"
#include "todo_db/coordination_ids.hpp"

namespace plax::agent_channels {

namespace {

constexpr std::string_view kLeaseColumns =
    "SELECT project_id, lock_key, owner_actor_id, acquired_at, expires_at FROM lock_leases ";

AgentResult<void> run(sqlite::Result<int64_t> result) {
  if (!result) return std::unexpected(map_agent_channels_sql_error(result.error()));
  return {};
}

}  // namespace

AgentResult<void> expire_coordination_rows(sqlite::Connection& connection) {
  if (auto swept =
          run(connection.execute("DELETE FROM shared_kv WHERE expires_at IS NOT NULL "
                                 "AND expires_at <= strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"));
      !swept) {
    return swept;
  }
  return run(connection.execute(
      "DELETE FROM lock_leases WHERE expires_at <= strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"));
}

sqlite::Result<LockLease> lock_lease_from_row(const sqlite::Statement& row) {
  LockLease lease;
  auto project = db_columns::read_int64(row, 0);
  if (!project) return std::unexpected(project.error());
  lease.project_id = *project;
  std::string* texts[] = {&lease.lock_key, &lease.owner_actor_id, &lease.acquired_at,
                          &lease.expires_at};
  for (int i = 0; i < 4; ++i) {
    auto value = db_columns::read_text(row, i + 1);
    if (!value) return std::unexpected(value.error());
    *texts[i] = std::move(*value);
  }
  return lease;
}

AgentResult<std::optional<LockLease>> lock_lease_by_key(sqlite::Connection& connection,
                                                        int64_t project_id,
                                                        std::string_view lock_key) {
  auto rows =
      connection.query_all(std::string(kLeaseColumns) + "WHERE project_id = ?1 AND lock_key = ?2",
                           lock_lease_from_row, project_id, lock_key);
  if (!rows) return std::unexpected(map_agent_channels_sql_error(rows.error()));
  if (rows->empty()) return std::optional<LockLease>{};
  if (!rows->front()) return std::unexpected(map_agent_channels_sql_error(rows->front().error()));
  return std::optional<LockLease>{std::move(*rows->front())};
}

AgentResult<LockAcquireOutcome> lock_acquire(AgentChannelsStore& store,
                                             const LockAcquireRequest& request) {
  return with_agent_write_transaction(
      store, [&](sqlite::Connection& c) -> AgentResult<LockAcquireOutcome> {
        if (auto swept = expire_coordination_rows(c); !swept) return std::unexpected(swept.error());
        if (auto actor = require_actor(c, request.actor_id); !actor) {
          return std::unexpected(actor.error());
        }
        auto current = lock_lease_by_key(c, request.project_id, request.lock_key);
        if (!current) return std::unexpected(current.error());
        if (*current && (*current)->owner_actor_id != request.actor_id) {
          return LockAcquireOutcome{std::move(*current), false};
        }
        auto written =
            *current
                ? c.execute(
                      "UPDATE lock_leases SET expires_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', "
                      "printf('+%d seconds', ?3)) WHERE project_id = ?1 AND lock_key = ?2",
                      request.project_id, request.lock_key, request.lease_seconds)
                : c.execute(
                      "INSERT INTO lock_leases (project_id, lock_key, owner_actor_id, expires_at) "
                      "VALUES (?1, ?2, ?3, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', "
                      "printf('+%d seconds', ?4)))",
                      request.project_id, request.lock_key, request.actor_id,
                      request.lease_seconds);
        if (auto done = run(written); !done) return std::unexpected(done.error());
        auto lease = lock_lease_by_key(c, request.project_id, request.lock_key);
        if (!lease) return std::unexpected(lease.error());
        return LockAcquireOutcome{std::move(*lease), true};
      });
}

}  // namespace plax::agent_channels
