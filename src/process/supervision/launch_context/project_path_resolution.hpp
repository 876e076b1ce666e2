#pragma once

// The folder a process may start in: the project's folder, or a working directory from
// the repository's own configuration that must stay inside it, links included. Projects
// inside a WSL distribution (addressed by a WSL network path) resolve lexically.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace plax {

/// For a WSL network project path, the working directory applied lexically ("." ignored,
/// ".." removing the previous component); nothing for any other project path.
std::optional<std::expected<std::string, AppError>> resolve_working_dir(
    std::string_view project_path, const std::optional<std::string>& working_dir);

/// Requires the nearest existing folder at or above `candidate` to lie, links resolved,
/// inside `canonical_root`. `working_dir` is the configured text the refusal names.
std::expected<void, AppError> check_working_dir_containment(
    const std::filesystem::path& candidate, const std::filesystem::path& canonical_root,
    std::string_view working_dir);

/// The folder a process of the project starts in, refused with a free-text error when the
/// working directory would leave the project.
std::expected<std::filesystem::path, AppError> resolve_project_path(
    std::string_view project_path, const std::optional<std::string>& working_dir);

}  // namespace plax
