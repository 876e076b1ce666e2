#include "process/attention/config/agent_process_environment.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "common/unicode_text.hpp"

namespace plax {

std::optional<AgentProcessEnvironment> process_environment(int64_t pid) {
  if (pid < 0) return std::nullopt;
  const std::filesystem::path root = fmt::format("/proc/{}", pid);
  std::ifstream file(root / "environ", std::ios::binary);
  if (!file) return std::nullopt;
  const std::string raw{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;

  AgentProcessEnvironment environment;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    if (end > start) environment.entries.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  std::error_code error;
  auto cwd = std::filesystem::read_symlink(root / "cwd", error);
  if (!error) environment.working_dir = std::move(cwd);
  return environment;
}

std::optional<std::string> lookup_environment_entry(const std::vector<std::string>& entries,
                                                    std::string_view name) {
  for (const std::string& entry : entries) {
    if (!text::is_valid_utf8(entry)) continue;
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    if (std::string_view(entry).substr(0, equals) == name) return entry.substr(equals + 1);
  }
  return std::nullopt;
}

}  // namespace plax
