#pragma once

#include <cstdint>

#include "common/sqlite.hpp"

namespace plax {

/// The highest applied migration version of the main database: 0 for a new file, a
/// missing or empty `migrations` table, or a value that does not fit an unsigned 32-bit
/// number. A failed read (busy, I/O, corrupt file) is returned as the error, so a locked
/// or damaged database never passes for a new one.
sqlite::Result<uint32_t> current_schema_version(sqlite::Connection& connection);

}  // namespace plax
