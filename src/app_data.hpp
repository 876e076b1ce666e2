#pragma once

// Where the system keeps its state, and the one normalisation that every
// program applies to a data-folder path before using or hashing it.
//
// Windows-form texts (a drive letter and a colon, or a leading backslash) are
// normalised to Windows drive form, so that MSYS, Cygwin and WSL spellings of
// one Windows folder meet on the same text. Every other text is a POSIX path
// on this system and is kept exactly as given: "/home/dev" stays "/home/dev"
// and "/mnt/c/x" stays "/mnt/c/x", because on Linux those name real folders.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/unicode_text.hpp"

namespace plax {

/// Normalises a data-folder path; never fails. Invalid UTF-8 is replaced by U+FFFD first.
std::filesystem::path normalize_windows_path(std::string_view text);

/// Turns the part of a POSIX drive spelling behind its marker ("c/Users/dev" of
/// "/mnt/c/Users/dev") into a Windows drive path ("C:\Users\dev"); nothing when the
/// text does not start with a drive letter that is alone or followed by "/".
std::optional<std::filesystem::path> drive_path_from_posix(std::string_view rest);

/// The normalised value of an environment variable; nothing when it is absent or empty.
std::optional<std::filesystem::path> env_path(const char* name);

/// The user's home folder: `USERPROFILE`, else `HOMEDRIVE` with `HOMEPATH`, else `HOME`.
std::expected<std::filesystem::path, std::string> resolve_home_dir();

/// The data folder inside a home folder: `<home>/.config/tarnwick`.
std::filesystem::path app_data_dir_under_home(const std::filesystem::path& home);

/// The default data folder under the home folder that `resolve_home_dir` finds.
std::expected<std::filesystem::path, std::string> default_app_data_dir();

using text::is_valid_utf8;
using text::utf8_lossy;

}  // namespace plax
