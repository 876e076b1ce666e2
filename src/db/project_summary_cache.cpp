#include "db/project_summary_cache.hpp"

#include <algorithm>

#include "db/project_rows.hpp"

namespace plax {

namespace {

constexpr const char* kPoisonedText = "poisoned lock: another task failed inside";

}  // namespace

std::expected<ProjectSummary, std::string> ProjectSummaryCache::cached_project_summary(
    ProcessDatabase& database, int64_t project_id) {
  auto load_guard = load_lock_.lock();
  if (!load_guard) return std::unexpected(kPoisonedText);
  {
    auto entries = entries_.lock();
    if (!entries) return std::unexpected(kPoisonedText);
    const std::vector<ProjectSummary>& list = **entries;
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const ProjectSummary& entry) { return entry.id == project_id; });
    if (found != list.end()) return *found;
  }

  // The cache lock is never held while the database is read.
  auto projects = query_projects(database, std::nullopt);
  if (!projects) return std::unexpected(projects.error().display());
  auto project = std::find_if(projects->begin(), projects->end(),
                              [&](const StoredProject& row) { return row.id == project_id; });
  if (project == projects->end()) return std::unexpected("Project not found");
  ProjectSummary summary{project->display_name.value_or(project->name), project->path, project->id};

  if (auto entries = entries_.lock(); entries) {
    // An entry that a project operation stored meanwhile is newer than this read.
    std::vector<ProjectSummary>& list = **entries;
    bool present = std::any_of(list.begin(), list.end(),
                               [&](const ProjectSummary& entry) { return entry.id == project_id; });
    if (!present) list.push_back(summary);
  }
  return summary;
}

std::expected<void, std::string> ProjectSummaryCache::cache_project_summary(
    const ProjectSummary& summary) {
  auto entries = entries_.lock();
  if (!entries) return std::unexpected(kPoisonedText);
  std::vector<ProjectSummary>& list = **entries;
  auto found = std::find_if(list.begin(), list.end(),
                            [&](const ProjectSummary& entry) { return entry.id == summary.id; });
  if (found != list.end()) {
    found->display_name = summary.display_name;
    found->path = summary.path;
  } else {
    list.push_back(summary);
  }
  return {};
}

std::expected<void, std::string> ProjectSummaryCache::forget_project_summary(int64_t project_id) {
  auto entries = entries_.lock();
  if (!entries) return std::unexpected(kPoisonedText);
  std::erase_if(**entries, [&](const ProjectSummary& entry) { return entry.id == project_id; });
  return {};
}

}  // namespace plax
