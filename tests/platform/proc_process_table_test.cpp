#include "platform/proc_process_table.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace plax::platform {
namespace {

// 20 fields after the name: state, ppid, pgrp, ..., utime 5, stime 3, ..., starttime last.
constexpr std::string_view kTail = " S 77 1234 1234 0 -1 4194304 100 0 0 0 5 3 0 0 20 0 1 0 9876";

TEST(ParseProcStat, CountsFieldsFromTheLastClosingParenthesis) {
  const struct {
    std::string text;
    std::optional<ProcStat> expected;
  } cases[] = {
      {"1234 (sleep)" + std::string(kTail) + " 8000 200 18446744073709551615\n",
       ProcStat{77, 9876, 'S', 1234, 5, 3}},
      // A name may hold blanks, parentheses and digits.
      {"1234 (a) 1 2 (b c)" + std::string(kTail), ProcStat{77, 9876, 'S', 1234, 5, 3}},
      {"1234 ())) )" + std::string(kTail), ProcStat{77, 9876, 'S', 1234, 5, 3}},
      {"1234 (x)" + std::string(kTail.substr(0, kTail.size() - 5)), std::nullopt},  // short
      {"1234 (x) S pp 1234 1234 0 -1 4194304 100 0 0 0 5 3 0 0 20 0 1 0 9876", std::nullopt},
      {"1234 (x) S 77 1234 1234 0 -1 4194304 100 0 0 0 5 3 0 0 20 0 1 0 -1", std::nullopt},
      {"1234 x S 77", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proc_stat(c.text), c.expected) << c.text;
}

TEST(ProcStatName, IsTheTextBetweenTheFirstOpeningAndTheLastClosingParenthesis) {
  EXPECT_EQ(proc_stat_name("1234 (sleep) S 1"), "sleep");
  EXPECT_EQ(proc_stat_name("1234 (a) 1 2 (b c) S 1"), "a) 1 2 (b c");
  EXPECT_EQ(proc_stat_name("1234 () S 1"), "");
  EXPECT_EQ(proc_stat_name("1234 sleep S 1"), std::nullopt);
  EXPECT_EQ(proc_stat_name("1234 )x( S 1"), std::nullopt);
}

TEST(ParseBootTime, ReadsTheBtimeLine) {
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n"), 1700000000u);
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\nbtime\n"), std::nullopt);
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\nxbtime 5\n"), std::nullopt);
}

TEST(ReadSystemProcessTable, HoldsThisProcessAndANewChildWithParentsAndStartTimes) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    while (true) ::pause();
  }
  const auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
  auto table = read_system_process_table();
  auto again = read_system_process(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  ASSERT_TRUE(table) << table.error().message;
  auto self = std::ranges::find(*table, ::getpid(), &SystemProcess::pid);
  auto forked = std::ranges::find(*table, child, &SystemProcess::pid);
  ASSERT_NE(self, table->end());
  ASSERT_NE(forked, table->end());
  EXPECT_EQ(self->ppid, ::getppid());
  EXPECT_EQ(forked->ppid, ::getpid());
  EXPECT_LE(self->start_time, forked->start_time);
  // Boot time and clock ticks are both whole-second and tick rounded.
  EXPECT_LE(forked->start_time, now + 1);
  EXPECT_GE(forked->start_time + 2, now);
  // The same process read again has the same identity in time.
  EXPECT_EQ(again, *forked);
  EXPECT_EQ(read_system_process(child), std::nullopt);
}

}  // namespace
}  // namespace plax::platform
