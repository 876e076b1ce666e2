#include "process/supervision/path_containment.hpp"

#include <vector>

namespace plax {
namespace {

std::vector<std::filesystem::path> components_of(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> components;
  for (const auto& component : path.lexically_normal()) {
    if (!component.empty()) components.push_back(component);
  }
  return components;
}

}  // namespace

bool path_is_inside_root(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto inner = components_of(path);
  const auto outer = components_of(root);
  if (outer.size() > inner.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    if (inner[i].native() != outer[i].native()) return false;
  }
  return true;
}

}  // namespace plax
