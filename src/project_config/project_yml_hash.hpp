#pragma once

// The content hash of a `plax.yml` (the form of every stored `yml_hash`) and the one lock
// that every rewrite of any project's `plax.yml` holds.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/poison_mutex.hpp"

namespace plax {

/// A lock without data; its poisoned state tells a writer that another one failed half-way.
using ProjectYmlMutationLock = PoisonMutex<std::monostate>;

/// The process-wide lock every rewrite of a project's `plax.yml` holds.
ProjectYmlMutationLock& project_yml_mutation_lock();

/// The 64-character lower-case hexadecimal SHA-256 of the bytes.
std::string yml_content_hash(std::string_view bytes);

/// The content hash of the folder's `plax.yml`; nothing when there is no such file, an
/// error text when it cannot be read.
std::expected<std::optional<std::string>, std::string> project_yml_hash(
    const std::filesystem::path& project_folder);

}  // namespace plax
