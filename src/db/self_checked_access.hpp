#pragma once

#include <type_traits>

#include "db/process_database.hpp"

namespace plax {

/// Locks the handle and runs `body(sqlite::Connection&)` like `with_process_database`,
/// then checks the connection's transaction state itself before giving the handle
/// back: a connection still inside a transaction is quarantined and the call fails
/// with `ConnectionQuarantined`, whatever `body` returned.
template <typename F>
auto with_self_checked_database(ProcessDatabase& database, F&& body)
    -> std::invoke_result_t<F, sqlite::Connection&> {
  auto guard = database.lock();
  if (!guard) return std::unexpected(guard.error());
  auto connection = guard->connection_or_error();
  if (!connection) return std::unexpected(connection.error());
  auto result = body(**connection);
  if (auto settled = guard->quarantine_if_in_transaction(); !settled) {
    return std::unexpected(settled.error());
  }
  return result;
}

}  // namespace plax
