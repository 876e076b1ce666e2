#include "process/supervision/restart_watch/restart_watcher.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/unicode_text.hpp"
#include "process/supervision/path_containment.hpp"

namespace plax {
namespace {

using Kind = RestartPatternSkip::Kind;

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> split_components(std::string_view text) {
  std::vector<std::string_view> components;
  size_t start = 0;
  for (size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || is_separator(text[at])) {
      components.push_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return components;
}

bool absolute_or_escaping(std::string_view text) {
  if (!text.empty() && is_separator(text.front())) return true;
  const bool drive = text.size() >= 2 && text[1] == ':' &&
                     ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  if (drive) return true;
  for (auto component : split_components(text)) {
    if (component == "..") return true;
  }
  return false;
}

std::filesystem::path join_components(std::filesystem::path base, std::string_view text) {
  for (auto component : split_components(text)) {
    if (!component.empty() && component != ".") base /= std::string(component);
  }
  return base;
}

/// The folder a pattern can touch: a literal file's folder alone, or the tree under the
/// text before the first wildcard.
WatchRoot candidate_root(const std::filesystem::path& project, std::string_view pattern) {
  const size_t meta = pattern.find_first_of("*?[{");
  if (meta == std::string_view::npos) {
    const auto file = join_components(project, pattern);
    return {file.has_parent_path() && file != project ? file.parent_path() : project, false};
  }
  std::string_view base = pattern.substr(0, meta);
  const size_t last = base.find_last_of("/\\");
  base = last == std::string_view::npos ? std::string_view{} : base.substr(0, last);
  while (!base.empty() && is_separator(base.back())) base.remove_suffix(1);
  return {join_components(project, base), true};
}

void merge_root(std::vector<WatchRoot>& roots, WatchRoot root) {
  for (const auto& existing : roots) {
    if (existing.recursive && path_is_inside_root(root.folder, existing.folder)) return;
    if (!root.recursive && !existing.recursive && existing.folder == root.folder) return;
  }
  if (root.recursive) {
    std::erase_if(roots, [&](const WatchRoot& existing) {
      return path_is_inside_root(existing.folder, root.folder);
    });
  }
  roots.push_back(std::move(root));
}

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  std::error_code error;
  auto canonical = std::filesystem::canonical(home, error);
  return error ? std::filesystem::path(home) : canonical;
}

bool passes_kind(platform::FileEventKind kind) {
  return kind == platform::FileEventKind::Create || kind == platform::FileEventKind::Modify;
}

}  // namespace

std::expected<RestartWatchPlan, std::string> plan_restart_watch(
    const std::filesystem::path& project_path, const std::vector<std::string>& patterns,
    const WatchRootPolicy& policy) {
  RestartWatchPlan plan;
  std::optional<std::filesystem::path> project_root;
  for (const auto& configured : patterns) {
    const std::string_view trimmed = text::trim_white_space(configured);
    const auto skip = [&](RestartPatternSkip reason) {
      plan.skipped.emplace_back(std::move(reason), configured);
    };
    if (trimmed.empty() || !is_valid_glob(trimmed)) {
      skip({Kind::InvalidGlob, {}, {}});
      continue;
    }
    if (absolute_or_escaping(trimmed)) {
      skip({Kind::AbsoluteOrEscaping, {}, {}});
      continue;
    }
    WatchRoot candidate = candidate_root(project_path, trimmed);
    if (auto valid = validate_watch_root(candidate.folder, candidate.recursive, policy); !valid) {
      skip(valid.error());
      continue;
    }
    std::error_code error;
    auto canonical = std::filesystem::canonical(candidate.folder, error);
    if (error == std::errc::no_such_file_or_directory) {
      skip({Kind::RootMissing, candidate.folder.string(), {}});
      continue;
    }
    if (error) {
      return std::unexpected(fmt::format("Failed to resolve watch root '{}': {}",
                                         candidate.folder.string(), error.message()));
    }
    if (auto valid = validate_watch_root(canonical, candidate.recursive, policy); !valid) {
      skip(valid.error());
      continue;
    }
    if (!project_root) {
      project_root = std::filesystem::canonical(project_path, error);
      if (error) {
        return std::unexpected(fmt::format("Failed to resolve project path '{}': {}",
                                           project_path.string(), error.message()));
      }
    }
    if (!path_is_inside_root(canonical, *project_root)) {
      skip({Kind::OutsideProject, canonical.string(), {}});
      continue;
    }
    merge_root(plan.roots, {canonical, candidate.recursive});
    plan.accepted.emplace_back(trimmed);
  }
  if (project_root) plan.canonical_project_root = *project_root;
  return plan;
}

RestartWatchHandle::~RestartWatchHandle() {
  for (auto id : ids_) watcher_->unwatch(id);
}

RestartWatchState::RestartWatchState(std::vector<std::filesystem::path> protected_folders)
    : protected_folders_(std::move(protected_folders)) {}

std::expected<std::shared_ptr<platform::FileWatcher>, std::string>
RestartWatchState::file_watcher() {
  std::lock_guard<std::mutex> lock(watcher_mutex_);
  if (!watcher_) {
    auto created = platform::FileWatcher::create();
    if (!created) return std::unexpected(created.error());
    watcher_ = std::move(*created);
  }
  return watcher_;
}

void restart_watch_handler(const RestartWatchContext& context,
                           const platform::FileWatchResult& result) {
  if (!result) return;
  if (result->kind == platform::FileEventKind::Overflow) {
    // Events were lost: one of them may have been a matching change.
    if (!result->paths.empty()) {
      context.channel->send({result->paths.front().string(), context.watcher_id});
    }
    return;
  }
  if (!passes_kind(result->kind)) return;
  for (const auto& path : result->paths) {
    if (!path_is_inside_root(path, context.project_root)) continue;
    const std::string relative =
        text::utf8_lossy(path.lexically_relative(context.project_root).generic_string());
    if (context.patterns.matches(relative)) {
      context.channel->send({path.string(), context.watcher_id});
      return;
    }
  }
}

std::expected<void, std::string> start_restart_watcher(RestartWatchState& state, int64_t process_id,
                                                       const std::string& project_path,
                                                       const std::vector<std::string>& patterns) {
  const WatchRootPolicy policy{home_folder(), state.protected_folders()};
  auto plan = plan_restart_watch(project_path, patterns, policy);
  if (!plan) return std::unexpected(plan.error());
  for (const auto& [reason, pattern] : plan->skipped) {
    if (reason.kind == Kind::InvalidGlob) continue;
    log_info("FileWatcher", "Skipping restart_when_changed pattern for process {}: {} ({})",
             process_id, pattern, reason.display());
  }
  if (plan->roots.empty()) return {};

  auto context = std::make_shared<RestartWatchContext>();
  for (const auto& pattern : plan->accepted) {
    if (auto compiled = GlobPattern::compile(pattern)) context->patterns.add(std::move(*compiled));
  }
  if (context->patterns.empty()) return {};
  context->watcher_id = state.take_watcher_id();
  context->channel = state.channel();
  context->project_root = plan->canonical_project_root;

  auto watcher = state.file_watcher();
  if (!watcher)
    return std::unexpected(fmt::format("Failed to create watcher: {}", watcher.error()));
  auto handle = std::make_unique<RestartWatchHandle>(*watcher);
  const auto callback = [context](const platform::FileWatchResult& result) {
    restart_watch_handler(*context, result);
  };
  for (const auto& root : plan->roots) {
    auto id = root.recursive ? (*watcher)->watch_tree(root.folder, callback)
                             : (*watcher)->watch_directory(root.folder, callback);
    if (!id) {
      return std::unexpected(
          fmt::format("Failed to watch directory '{}': {}", root.folder.string(), id.error()));
    }
    handle->add(*id);
  }

  RestartWatcherEntry replaced;
  {
    auto registry = state.registry().lock_ignoring_poison();
    auto& entry = (*registry)[process_id];
    replaced = std::exchange(entry, RestartWatcherEntry{std::move(handle), context->watcher_id});
  }
  // The replaced watcher stops outside the registry lock.
  return {};
}

void remove_restart_watcher(RestartWatchState& state, int64_t process_id) {
  std::optional<RestartWatcherEntry> removed;
  {
    auto registry = state.registry().lock_ignoring_poison();
    if (auto found = registry->find(process_id); found != registry->end()) {
      removed = std::move(found->second);
      registry->erase(found);
    }
  }
}

}  // namespace plax
