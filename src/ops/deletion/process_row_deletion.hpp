#pragma once

// Deleting a process's rows from the main database: the process row, its chat sessions
// (under both keys they were stored with) and its chat-thread rows, inside the caller's
// transaction.

#include <cstdint>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"

namespace plax {

/// Deletes the process row, its chat sessions and its chat-thread rows; true when a
/// process row was deleted. A missing row is not an error.
DbResult<bool> delete_process_rows(sqlite::Connection& connection, int64_t process_id);

/// Deletes the chat threads of the process, then its provider instances (which the threads
/// reference, so they go second).
DbResult<void> delete_universal_rows(sqlite::Connection& connection, int64_t process_id);

/// Deletes the chat sessions stored under `key`.
DbResult<void> delete_chat_sessions(sqlite::Connection& connection, const std::string& key);

}  // namespace plax
