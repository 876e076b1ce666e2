#pragma once

// Reading and writing the `plax.yml` file in a project folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"
#include "project_config/plax_config.hpp"

namespace plax {

/// Largest `plax.yml` that is read (1024 KiB).
inline constexpr size_t kMaxProjectYmlBytes = 1024 * 1024;

/// True when the file system reports metadata for the folder's `plax.yml`.
bool project_yml_exists(const std::filesystem::path& project_folder);

/// Reads and parses the folder's `plax.yml`; a missing file (or folder) gives the empty
/// document. Errors: `Io` for other open or read failures, `Other` "plax.yml is too
/// large: {}KB (max {}KB)", `Yaml` for parse failures.
std::expected<PlaxConfig, AppError> read_project_config(
    const std::filesystem::path& project_folder);

/// The raw bytes of the folder's `plax.yml`, nothing when the file (or folder) is missing;
/// errors as for `read_project_config` without the parse.
std::expected<std::optional<std::string>, AppError> read_project_yml_bytes(
    const std::filesystem::path& project_folder);

/// A parsed `plax.yml` with the content hash of the bytes it was parsed from.
struct LoadedProjectYml {
  PlaxConfig config;
  std::string hash;
};

/// Reads, parses and hashes the folder's `plax.yml`; nothing when the file is missing.
std::expected<std::optional<LoadedProjectYml>, AppError> load_project_yml(
    const std::filesystem::path& project_folder);

/// Serialises the document, puts the header line in front when asked, and replaces the
/// folder's `plax.yml` atomically. The error is the writer's message or one of the
/// texts of `replace_project_yml_atomically`.
std::expected<void, std::string> write_project_yml(const std::filesystem::path& project_folder,
                                                   const PlaxConfig& config, bool with_header);

/// The writer used by the project-settings commands. It goes through the same
/// temporary sibling as `write_project_yml`, so a failure leaves the old file whole.
/// Errors: `Yaml` when the document cannot be serialised (nothing written), `Io` when
/// the file cannot be replaced.
std::expected<void, AppError> write_project_yml_in_place(
    const std::filesystem::path& project_folder, const PlaxConfig& config, bool with_header);

}  // namespace plax
