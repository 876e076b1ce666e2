#include "db/migrations/migration_list.hpp"

#include <vector>

namespace plax {

std::span<const MigrationEntry> main_database_migrations() {
  static const std::vector<MigrationEntry> entries = [] {
    std::vector<MigrationEntry> all;
    for (auto part : {migrations_001_to_074(), migrations_075_to_129()}) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }();
  return entries;
}

}  // namespace plax
