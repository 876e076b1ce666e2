#include "process/supervision/launch_context/project_path_resolution.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/shell_program.hpp"
#include "process/supervision/path_containment.hpp"
#include "wsl_unc_path.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

AppError outside_root(std::string_view working_dir, std::string_view root) {
  return AppError::Other{fmt::format(
      "Repo-controlled working_dir '{}' must stay within project root '{}'", working_dir, root)};
}

AppError inspect_failed(std::string_view working_dir, const std::error_code& error) {
  return AppError::Other{
      fmt::format("Failed to inspect working_dir '{}': {}", working_dir, error.message())};
}

std::vector<std::string_view> split_either_separator(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == '/' || text[at] == '\\') {
      parts.push_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return parts;
}

bool has_drive(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

/// Windows forms that are not absolute here but would not mean a folder of the project
/// there: drive-relative ("C:x"), root-relative ("\x") and network shares ("\\host\share").
bool windows_only_form(std::string_view text) {
  return has_drive(text) || (!text.empty() && text.front() == '\\');
}

fs::path without_verbatim_prefix(const fs::path& path) {
  return fs::path(strip_verbatim_prefix(path.string()));
}

}  // namespace

std::optional<std::expected<std::string, AppError>> resolve_working_dir(
    std::string_view project_path, const std::optional<std::string>& working_dir) {
  if (!parse_wsl_unc_path(project_path)) return std::nullopt;
  if (!working_dir) return std::string(project_path);
  const std::string_view text = *working_dir;
  if ((!text.empty() && (text.front() == '/' || text.front() == '\\')) || has_drive(text)) {
    return std::unexpected(outside_root(text, project_path));
  }
  std::vector<std::string_view> kept;
  for (auto component : split_either_separator(text)) {
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (kept.empty()) return std::unexpected(outside_root(text, project_path));
      kept.pop_back();
      continue;
    }
    kept.push_back(component);
  }
  std::string result(project_path);
  for (auto component : kept) {
    result += '/';
    result += component;
  }
  return result;
}

std::expected<void, AppError> check_working_dir_containment(const fs::path& candidate,
                                                            const fs::path& canonical_root,
                                                            std::string_view working_dir) {
  fs::path existing = candidate;
  while (true) {
    std::error_code error;
    // The link itself counts as existing: a dangling link must not pass as a missing folder.
    const auto status = fs::symlink_status(existing, error);
    if (error && error != std::errc::no_such_file_or_directory) {
      return std::unexpected(inspect_failed(working_dir, error));
    }
    if (fs::exists(status)) break;
    const fs::path parent = existing.parent_path();
    if (parent.empty() || parent == existing) {
      return std::unexpected(outside_root(working_dir, canonical_root.string()));
    }
    existing = parent;
  }
  std::error_code error;
  const fs::path resolved = fs::canonical(existing, error);
  if (error) return std::unexpected(inspect_failed(working_dir, error));
  if (!path_is_inside_root(resolved, canonical_root)) {
    return std::unexpected(outside_root(working_dir, canonical_root.string()));
  }
  return {};
}

std::expected<fs::path, AppError> resolve_project_path(
    std::string_view project_path, const std::optional<std::string>& working_dir) {
  auto wsl = resolve_working_dir(project_path, working_dir);
  if (wsl && !*wsl) return std::unexpected(wsl->error());
  if (wsl && !working_dir) return fs::path(**wsl);

  std::error_code error;
  const fs::path root = fs::canonical(fs::path(project_path), error);
  if (error) {
    return std::unexpected(AppError::Other{
        fmt::format("Failed to resolve project path '{}': {}", project_path, error.message())});
  }
  if (!working_dir) return without_verbatim_prefix(root);
  const std::string& text = *working_dir;

  if (wsl) {
    fs::path candidate = root;
    for (auto component : split_either_separator(text)) {
      if (!component.empty() && component != ".") candidate /= std::string(component);
    }
    if (auto contained = check_working_dir_containment(candidate, root, text); !contained) {
      return std::unexpected(contained.error());
    }
    return fs::path(**wsl);
  }

  if (windows_only_form(text)) return std::unexpected(outside_root(text, root.string()));
  const fs::path relative(text);
  fs::path candidate = relative.is_absolute() ? fs::path() : root;
  for (const auto& component : relative) {
    if (component == "/") {
      candidate = "/";
    } else if (component == "." || component.empty()) {
      continue;
    } else if (component == "..") {
      candidate = candidate.parent_path();
    } else {
      candidate /= component;
    }
  }
  if (auto contained = check_working_dir_containment(candidate, root, text); !contained) {
    return std::unexpected(contained.error());
  }
  std::error_code exists_error;
  if (fs::exists(candidate, exists_error)) {
    const fs::path resolved = fs::canonical(candidate, error);
    if (error) {
      return std::unexpected(AppError::Other{
          fmt::format("Failed to resolve working_dir '{}': {}", text, error.message())});
    }
    if (!path_is_inside_root(resolved, root)) {
      return std::unexpected(outside_root(text, root.string()));
    }
    return without_verbatim_prefix(resolved);
  }
  if (!path_is_inside_root(candidate, root)) {
    return std::unexpected(outside_root(text, root.string()));
  }
  return without_verbatim_prefix(candidate);
}

}  // namespace plax
