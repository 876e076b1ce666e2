#pragma once

// The folders a host ships its resources in, bound once at start-up.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace plax {

/// Binds the process-wide list, in order. Binding the same list again is accepted;
/// a different one is refused with "resource directories already bound to a different
/// configuration".
std::expected<void, std::string> bind_resource_directories(
    std::vector<std::filesystem::path> directories);

/// The bound list; empty while nothing was bound.
std::vector<std::filesystem::path> resource_directories();

}  // namespace plax
