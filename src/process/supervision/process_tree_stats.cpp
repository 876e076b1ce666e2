#include "process/supervision/process_tree_stats.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/unicode_text.hpp"

namespace plax {
namespace {

constexpr std::array<std::string_view, 12> kShellNames = {
    "sh",   "ash",  "csh",  "ksh",     "zsh",      "bash",
    "dash", "fish", "tcsh", "cmd.exe", "pwsh.exe", "powershell.exe",
};

std::string_view file_name_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// An idle shell counts as busy; a shell that runs something counts only what it runs.
bool counts_as_busy(const platform::ProcessUsage* process, bool has_children) {
  if (!has_children || process == nullptr) return true;
  if (is_shell_process_name(process->name)) return false;
  return !(process->executable_path && is_shell_process_name(*process->executable_path));
}

}  // namespace

ProcessSample::ProcessSample(std::span<const platform::ProcessUsage> table)
    : children(build_child_process_index(table)) {
  by_pid.reserve(table.size());
  for (const auto& process : table) by_pid[process.pid] = &process;
}

ProcessTreeStats compute_process_tree_stats(int32_t root, const ProcessSample& sample,
                                            const std::unordered_set<int32_t>& excluded) {
  const auto children_of = [&](int32_t pid) -> const std::vector<int32_t>* {
    auto found = sample.children.find(pid);
    return found == sample.children.end() ? nullptr : &found->second;
  };
  const auto find = [&](int32_t pid) -> const platform::ProcessUsage* {
    auto found = sample.by_pid.find(pid);
    return found == sample.by_pid.end() ? nullptr : found->second;
  };

  // Each walk keeps its own visited set: pid reuse can make the parent links a cycle.
  uint64_t memory = 0;
  double cpu = 0;
  {
    std::vector<int32_t> stack = {root};
    std::unordered_set<int32_t> visited;
    while (!stack.empty()) {
      const int32_t pid = stack.back();
      stack.pop_back();
      if (!visited.insert(pid).second) continue;
      if (pid != root && excluded.contains(pid)) continue;
      if (const auto* process = find(pid)) {
        memory += process->memory_bytes;
        cpu += process->cpu_percent;
      }
      if (const auto* children = children_of(pid)) {
        stack.insert(stack.end(), children->begin(), children->end());
      }
    }
  }
  uint64_t counted = 0;
  {
    std::vector<int32_t> stack = {root};
    std::unordered_set<int32_t> visited;
    while (!stack.empty()) {
      const int32_t pid = stack.back();
      stack.pop_back();
      if (!visited.insert(pid).second) continue;
      if (pid != root && excluded.contains(pid)) continue;
      const auto* children = children_of(pid);
      if (children != nullptr) stack.insert(stack.end(), children->begin(), children->end());
      if (pid != root && counts_as_busy(find(pid), children != nullptr)) ++counted;
    }
  }

  ProcessTreeStats stats;
  stats.memory_bytes = memory;
  stats.cpu_percent = std::isnan(cpu) || cpu < 0 ? 0.0f : static_cast<float>(cpu);
  stats.active_subprocess_count = counted > std::numeric_limits<uint32_t>::max()
                                      ? std::numeric_limits<uint32_t>::max()
                                      : static_cast<uint32_t>(counted);
  return stats;
}

std::unordered_map<int32_t, ProcessTreeStats> compute_tree_stats_by_pid(
    std::span<const platform::ProcessUsage> table, std::span<const int32_t> roots,
    const std::unordered_set<int32_t>& excluded) {
  const ProcessSample sample(table);
  std::unordered_map<int32_t, ProcessTreeStats> stats;
  for (int32_t root : roots) stats[root] = compute_process_tree_stats(root, sample, excluded);
  return stats;
}

bool is_shell_process_name(std::string_view name) {
  std::string_view rest = file_name_of(name);
  while (rest.starts_with('-')) rest.remove_prefix(1);
  const std::string lowered = text::ascii_lower(text::trim_white_space(rest));
  for (std::string_view shell : kShellNames) {
    if (lowered == shell) return true;
  }
  return false;
}

}  // namespace plax
