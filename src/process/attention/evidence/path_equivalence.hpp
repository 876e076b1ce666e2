#pragma once

// Whether two folder or file paths named in agent evidence are the same place. Paths compare
// component by component and exactly: "/p/PROJ" and "/p/proj" are different.

#include <filesystem>

namespace plax::attention {

/// The path with "." components and repeated or trailing separators dropped, and each ".."
/// removing the component before it (at the root it is dropped); the file system is not read.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

/// True when both paths are absolute and name the same location: their canonical forms when
/// both exist, otherwise their lexically normalised forms.
bool paths_equivalent(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace plax::attention
