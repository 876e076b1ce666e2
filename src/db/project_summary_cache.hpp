#pragma once

// A small in-memory list of recently used projects' name, folder and id, so
// that commands acting on one project need not read the whole project list.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "common/poison_mutex.hpp"
#include "db/process_database.hpp"

namespace plax {

struct ProjectSummary {
  /// The project's display name when set, else its name.
  std::string display_name;
  std::string path;
  int64_t id = 0;

  friend bool operator==(const ProjectSummary&, const ProjectSummary&) = default;
};

/// The list starts empty at each program start; the project operations keep its
/// entries equal to the stored rows.
class ProjectSummaryCache {
 public:
  /// The summary from the list, or loaded from the database and remembered.
  /// Errors: "Project not found", a poisoned lock, or the database error's text.
  std::expected<ProjectSummary, std::string> cached_project_summary(ProcessDatabase& database,
                                                                    int64_t project_id);

  /// Adds the entry, or replaces name and path of the entry with the same id in place.
  std::expected<void, std::string> cache_project_summary(const ProjectSummary& summary);

  /// Removes every entry with the id.
  std::expected<void, std::string> forget_project_summary(int64_t project_id);

 private:
  // Serialises loads so that two commands missing the same project read it once.
  PoisonMutex<std::monostate> load_lock_;
  PoisonMutex<std::vector<ProjectSummary>> entries_;
};

}  // namespace plax
