#include "project_config/project_yml_hash.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "common/sha256.hpp"

namespace plax {

ProjectYmlMutationLock& project_yml_mutation_lock() {
  static ProjectYmlMutationLock lock;
  return lock;
}

std::string yml_content_hash(std::string_view bytes) { return sha256_hex(bytes); }

std::expected<std::optional<std::string>, std::string> project_yml_hash(
    const std::filesystem::path& project_folder) {
  const std::filesystem::path file = project_folder / "plax.yml";
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::optional<std::string>{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("Failed to read {}", file.string()));
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(fmt::format("Failed to read {}", file.string()));
  return std::optional(yml_content_hash(bytes));
}

}  // namespace plax
