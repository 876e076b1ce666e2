#pragma once

// Replacing a file the system rewrites without ever leaving a partial file behind:
// a temporary sibling is written, flushed and moved over the old file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace plax {

/// The step of an atomic replacement that failed, with the operating system's error.
struct AtomicWriteFailure {
  enum class Stage {
    Create,    // the temporary sibling could not be created
    Preserve,  // the old file's permissions could not be given to it
    Write,
    Sync,
    Replace,  // the final move over the old file
  };
  Stage stage;
  std::error_code error;
};

/// Writes `content` as `target`: a new temporary file in the same folder (".tmp" and
/// six random letters or digits, created exclusively) takes the permission bits of
/// the existing `target` when there is one, receives the content, is flushed to disk
/// and moved over `target` in one step; the folder is then flushed too. On any
/// failure the temporary file is removed and `target` is left as it was.
std::expected<void, AtomicWriteFailure> replace_file_atomically(const std::filesystem::path& target,
                                                                std::string_view content);

/// Writes `content` as the project folder's `plax.yml` through `replace_file_atomically`.
/// Failure texts: "Failed to create plax.yml replacement: {}", "Failed to preserve
/// plax.yml permissions: {}", "Failed to write plax.yml replacement: {}", "Failed to
/// sync plax.yml replacement: {}", "Failed to replace plax.yml atomically: {}".
std::expected<void, std::string> replace_project_yml_atomically(
    const std::filesystem::path& project_folder, std::string_view content);

}  // namespace plax
