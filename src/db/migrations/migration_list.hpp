#pragma once

#include <span>

#include "db/migrations/migration_entry.hpp"

namespace plax {

/// Every migration of the main database, in ascending version order.
std::span<const MigrationEntry> main_database_migrations();

}  // namespace plax
