#include "process/pty/resource_directories.hpp"

#include <mutex>
#include <optional>

namespace plax {
namespace {

struct Binding {
  std::mutex mutex;
  std::optional<std::vector<std::filesystem::path>> directories;
};

Binding& binding() {
  static Binding instance;
  return instance;
}

}  // namespace

std::expected<void, std::string> bind_resource_directories(
    std::vector<std::filesystem::path> directories) {
  Binding& bound = binding();
  std::lock_guard lock(bound.mutex);
  if (bound.directories) {
    if (*bound.directories == directories) return {};
    return std::unexpected(
        std::string("resource directories already bound to a different configuration"));
  }
  bound.directories = std::move(directories);
  return {};
}

std::vector<std::filesystem::path> resource_directories() {
  Binding& bound = binding();
  std::lock_guard lock(bound.mutex);
  return bound.directories.value_or(std::vector<std::filesystem::path>{});
}

}  // namespace plax
