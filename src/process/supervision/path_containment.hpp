#pragma once

// Whether a folder lies inside another, component by component. Linux paths compare
// exactly: letter case counts and nothing is resolved here (callers pass canonical paths
// where links matter).

#include <filesystem>

namespace plax {

/// True when `root`'s components, after lexical normalisation, are a prefix of `path`'s;
/// a path is inside itself. A trailing separator makes no difference.
bool path_is_inside_root(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace plax
