#include "process/instance/process_tree_kill.hpp"

#include <signal.h>

#include <cerrno>
#include <unordered_map>

#include <fmt/format.h>

namespace plax {

std::vector<platform::SystemProcess> process_descendants(
    pid_t root, const std::vector<platform::SystemProcess>& table) {
  std::unordered_multimap<int32_t, const platform::SystemProcess*> children;
  for (const platform::SystemProcess& process : table) {
    if (process.pid != process.ppid) children.emplace(process.ppid, &process);
  }
  std::vector<platform::SystemProcess> found;
  std::vector<int32_t> parents{root};
  while (!parents.empty()) {
    const int32_t parent = parents.back();
    parents.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (it->second->pid == root) continue;
      found.push_back(*it->second);
      parents.push_back(it->second->pid);
    }
  }
  return found;
}

std::expected<std::vector<platform::PidfdProcess>, std::string> hold_process_descendants(
    pid_t root) {
  auto table = platform::read_system_process_table();
  if (!table) return std::unexpected(fmt::format("process table: {}", table.error().display()));

  // Every descendant is held before the first signal; one whose pid now names another
  // process (a different start time) is left alone.
  std::vector<platform::PidfdProcess> descendants;
  for (const platform::SystemProcess& seen : process_descendants(root, *table)) {
    auto held = platform::PidfdProcess::open(seen.pid);
    if (!held) continue;
    auto now = platform::read_system_process(seen.pid);
    if (!now || now->start_time != seen.start_time) continue;
    descendants.push_back(std::move(*held));
  }
  return descendants;
}

std::expected<void, std::string> signal_held_descendants(
    const std::vector<platform::PidfdProcess>& descendants, int signal_number) {
  std::string failures;
  for (const platform::PidfdProcess& process : descendants) {
    auto sent = process.send_signal(signal_number);
    if (sent || sent.error() == IoError::from_errno(ESRCH)) continue;
    if (!failures.empty()) failures += "; ";
    failures += fmt::format("process {}: {}", process.pid(), sent.error().display());
  }
  if (!failures.empty()) return std::unexpected(std::move(failures));
  return {};
}

std::expected<void, std::string> kill_process_tree(platform::PtyChild& child) {
  auto descendants = hold_process_descendants(child.pid());
  if (!descendants) return std::unexpected(std::move(descendants.error()));

  std::string failures;
  if (auto group = child.signal_group(SIGKILL);
      !group && group.error() != IoError::from_errno(ESRCH, "kill")) {
    failures = fmt::format("process group {}: {}", child.pid(), group.error().display());
  }
  if (auto sent = signal_held_descendants(*descendants, SIGKILL); !sent) {
    if (!failures.empty()) failures += "; ";
    failures += sent.error();
  }
  if (!failures.empty()) return std::unexpected(std::move(failures));
  return {};
}

}  // namespace plax
