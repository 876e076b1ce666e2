#pragma once

#include <cstdint>

#include "common/sqlite.hpp"

namespace plax {

/// The highest applied migration version of the main database; 0 for a new
/// file, a missing or empty `migrations` table, a value that does not fit an
/// unsigned 32-bit number, and any SQLite failure.
uint32_t current_schema_version(sqlite::Connection& connection);

}  // namespace plax
