#include "process/supervision/process_tree_stats.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/child_process.hpp"

namespace plax {
namespace {

using platform::ProcessUsage;

ProcessUsage process(int32_t pid, int32_t ppid, std::string name, uint64_t memory, float cpu,
                     std::string exe = {}) {
  ProcessUsage usage;
  usage.pid = pid;
  usage.ppid = ppid;
  usage.name = std::move(name);
  usage.memory_bytes = memory;
  usage.cpu_percent = cpu;
  if (!exe.empty()) usage.executable_path = std::move(exe);
  return usage;
}

ProcessTreeStats stats_of(int32_t root, const std::vector<ProcessUsage>& table,
                          const std::unordered_set<int32_t>& excluded = {}) {
  const int32_t roots[] = {root};
  return compute_tree_stats_by_pid(table, roots, excluded).at(root);
}

TEST(ProcessTreeStats, SumsTheTreeAndCountsWhatShellsRunButNotTheShells) {
  const struct {
    const char* what;
    std::vector<ProcessUsage> table;
    ProcessTreeStats expected;
  } cases[] = {
      {"a root alone", {process(10, 1, "node", 100, 2.5f)}, {100, 2.5f, 0}},
      {"a shell running a program",
       {process(10, 1, "node", 100, 1), process(11, 10, "cmd.exe", 10, 1),
        process(12, 11, "cargo", 1000, 1)},
       {1110, 3, 1}},
      {"an idle shell counts as busy",
       {process(10, 1, "node", 100, 1), process(11, 10, "cmd.exe", 10, 1)},
       {110, 2, 1}},
      {"a shell known only by its executable",
       {process(10, 1, "node", 100, 0), process(11, 10, "x", 10, 0, "/usr/bin/bash"),
        process(12, 11, "make", 1, 0), process(13, 11, "cc", 1, 0)},
       {112, 0, 2}},
      {"a root missing from the table still walks its children",
       {process(11, 10, "make", 5, 1), process(12, 11, "cc", 7, 1)},
       {12, 2, 2}},
      {"negative CPU is reported as 0", {process(10, 1, "node", 0, -3)}, {0, 0, 0}},
      {"a parent-link cycle is walked once",
       {process(10, 12, "node", 1, 0), process(11, 10, "a", 1, 0), process(12, 11, "b", 1, 0)},
       {3, 0, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(stats_of(10, c.table), c.expected) << c.what;
}

TEST(ProcessTreeStats, AnotherManagedProcessAndEverythingBelowItAreLeftOut) {
  const std::vector<ProcessUsage> table = {
      process(10, 1, "node", 100, 1), process(11, 10, "vite", 10, 1),
      process(20, 10, "agent", 1000, 5), process(21, 20, "rg", 1000, 5)};
  EXPECT_EQ(stats_of(10, table, {20}), (ProcessTreeStats{110, 2, 1}));
  // The excluded process is reported in full under its own root.
  EXPECT_EQ(stats_of(20, table, {10, 20}), (ProcessTreeStats{2000, 10, 1}));
}

TEST(ProcessTreeStats, CountsSaturateAndEachRootIsComputedFromOneIndex) {
  std::vector<ProcessUsage> table = {process(10, 1, "node", 1, 0), process(30, 1, "b", 2, 0)};
  for (int32_t pid = 100; pid < 110; ++pid) table.push_back(process(pid, 10, "w", 1, 0));
  const int32_t roots[] = {10, 30, 10};
  const auto stats = compute_tree_stats_by_pid(table, roots, {});
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats.at(10), (ProcessTreeStats{11, 0, 10}));
  EXPECT_EQ(stats.at(30), (ProcessTreeStats{2, 0, 0}));
}

TEST(IsShellProcessName, KnowsShellsByTheirFileName) {
  const struct {
    std::string_view name;
    bool shell;
  } cases[] = {
      {"-bash", true},   {"--zsh", true}, {"/usr/bin/zsh", true}, {" POWERSHELL.EXE ", true},
      {"sh", true},      {"dash", true},  {"bash.exe", false},    {"sh.exe", false},
      {" -bash", false}, {"node", false}, {"/bin/sh/x", false},   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_shell_process_name(c.name), c.shell) << c.name;
}

/// Refreshes `table` until `ready` holds for the current sample; a broken condition fails
/// after a generous bound rather than hanging the test run.
template <typename Ready>
bool refresh_until(platform::ProcessUsageTable& table, Ready ready) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (!table.refresh(platform::VanishedProcesses::Remove)) return false;
    if (ready(table.processes())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

size_t children_of(std::span<const ProcessUsage> table, int32_t parent) {
  return static_cast<size_t>(std::ranges::count(table, parent, &ProcessUsage::ppid));
}

TEST(ProcessTreeStats, ARealTreeOfChildrenCountsItsBusyProcessesAndLeavesOutAManagedOne) {
  platform::ChildCommand command;
  command.program = "/bin/sh";
  // Two sleeps, and a nested shell that stands for another managed process with its own sleep.
  command.args = {"-c", "sleep 100 & sleep 100 & sh -c 'sleep 100; :' & wait"};
  auto child = platform::ChildProcess::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().message;
  const int32_t root = child->pid();

  platform::ProcessUsageTable table;
  int32_t nested = 0;
  ASSERT_TRUE(refresh_until(table, [&](std::span<const ProcessUsage> processes) {
    if (children_of(processes, root) != 3) return false;
    auto shell = std::ranges::find_if(
        processes, [&](const ProcessUsage& p) { return p.ppid == root && p.name == "sh"; });
    if (shell == processes.end() || children_of(processes, shell->pid) != 1) return false;
    nested = shell->pid;
    return true;
  }));

  const int32_t roots[] = {root, nested};
  const auto stats = compute_tree_stats_by_pid(table.processes(), roots, {nested});
  // The managed root and the nested shell are not counted; the three sleeps are.
  EXPECT_EQ(stats.at(root).active_subprocess_count, 2u);
  EXPECT_EQ(stats.at(nested).active_subprocess_count, 1u);
  uint64_t outer_memory = 0;
  for (const auto& p : table.processes()) {
    if (p.pid == root || (p.ppid == root && p.pid != nested)) outer_memory += p.memory_bytes;
  }
  EXPECT_GT(outer_memory, 0u);
  EXPECT_EQ(stats.at(root).memory_bytes, outer_memory);

  const auto unexcluded = compute_tree_stats_by_pid(table.processes(), roots, {});
  EXPECT_EQ(unexcluded.at(root).active_subprocess_count, 3u);
  EXPECT_EQ(unexcluded.at(root).memory_bytes, outer_memory + unexcluded.at(nested).memory_bytes);

  ASSERT_TRUE(child->signal_group(SIGKILL).has_value());
}

}  // namespace
}  // namespace plax
