#include "platform/proc_process_usage.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/proc_process_table.hpp"

namespace plax::platform {
namespace {

const ProcessUsage* find(const ProcessUsageTable& table, int32_t pid) {
  auto found = std::ranges::find(table.processes(), pid, &ProcessUsage::pid);
  return found == table.processes().end() ? nullptr : &*found;
}

uint64_t cpu_ticks_of(pid_t pid) {
  auto stat = read_proc_stat(pid);
  return stat ? stat->user_ticks + stat->system_ticks : 0;
}

TEST(CpuPercentOver, IsTheShareOfOneCpuOverTheInterval) {
  EXPECT_FLOAT_EQ(cpu_percent_over(50, 100, 1.0), 50.0f);
  EXPECT_FLOAT_EQ(cpu_percent_over(400, 100, 2.0), 200.0f);
  EXPECT_FLOAT_EQ(cpu_percent_over(10, 100, 0.0), 0.0f);
  EXPECT_FLOAT_EQ(cpu_percent_over(10, 0, 1.0), 0.0f);
}

TEST(ProcessUsageTable, MeasuresABusyChildAgainstAnIdleOneAcrossTwoRefreshes) {
  ChildCommand busy_command;
  busy_command.program = "/bin/sh";
  busy_command.args = {"-c", "while :; do :; done"};
  ChildCommand idle_command;
  idle_command.program = "/bin/sleep";
  idle_command.args = {"100"};
  auto busy = ChildProcess::spawn(busy_command);
  auto idle = ChildProcess::spawn(idle_command);
  ASSERT_TRUE(busy.has_value() && idle.has_value());
  // Once asleep the idle child spends no more CPU time.
  while (read_proc_stat(idle->pid()).value_or(ProcStat{}).state != 'S') std::this_thread::yield();

  ProcessUsageTable table;
  ASSERT_TRUE(table.refresh(VanishedProcesses::Keep).has_value());
  const ProcessUsage* first = find(table, busy->pid());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->cpu_percent, 0.0f) << "no interval to measure yet";

  // Wait for CPU time to be spent, not for a span of time to pass.
  const uint64_t before = cpu_ticks_of(busy->pid());
  while (cpu_ticks_of(busy->pid()) <= before) std::this_thread::yield();
  ASSERT_TRUE(table.refresh(VanishedProcesses::Remove).has_value());

  const ProcessUsage* busy_usage = find(table, busy->pid());
  const ProcessUsage* idle_usage = find(table, idle->pid());
  ASSERT_NE(busy_usage, nullptr);
  ASSERT_NE(idle_usage, nullptr);
  EXPECT_GT(busy_usage->cpu_percent, 0.0f);
  EXPECT_EQ(idle_usage->cpu_percent, 0.0f);
  EXPECT_EQ(busy_usage->ppid, ::getpid());
  EXPECT_EQ(idle_usage->name, "sleep");
  EXPECT_GT(idle_usage->memory_bytes, 0u);
  ASSERT_TRUE(idle_usage->executable_path.has_value())
      << idle_usage->executable_path.error().message;
  EXPECT_EQ(*idle_usage->executable_path, std::filesystem::canonical("/bin/sleep").string());

  ASSERT_TRUE(busy->signal_group(SIGKILL).has_value());
  ASSERT_TRUE(busy->reap().has_value());
  ASSERT_TRUE(table.refresh(VanishedProcesses::Keep).has_value());
  EXPECT_NE(find(table, busy->pid()), nullptr) << "a vanished process is kept when asked";
  ASSERT_TRUE(table.refresh(VanishedProcesses::Remove).has_value());
  EXPECT_EQ(find(table, busy->pid()), nullptr);
}

TEST(ProcessUsageTable, AnUnreadableExecutablePathIsSaidNotAFailure) {
  // An ended child that is not reaped yet stays in /proc without an executable.
  ChildCommand command;
  command.program = "/bin/true";
  auto child = ChildProcess::spawn(command);
  ASSERT_TRUE(child.has_value());
  while (true) {
    auto stat = read_proc_stat(child->pid());
    ASSERT_TRUE(stat.has_value());
    if (stat->state == 'Z') break;
    std::this_thread::yield();
  }
  ProcessUsageTable table;
  ASSERT_TRUE(table.refresh(VanishedProcesses::Remove).has_value());
  const ProcessUsage* zombie = find(table, child->pid());
  ASSERT_NE(zombie, nullptr);
  EXPECT_FALSE(zombie->executable_path.has_value());
  EXPECT_FALSE(zombie->executable_path.error().message.empty());
  EXPECT_EQ(zombie->ppid, ::getpid());
}

}  // namespace
}  // namespace plax::platform
