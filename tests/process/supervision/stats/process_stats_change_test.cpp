#include "process/supervision/stats/process_stats_change.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace plax {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

struct ChangeCase {
  const char* name;
  LastProcessStats last;
  ProcessTreeStats fresh;
  bool changed;
};

TEST(ProcessStatsChange, SmallMovesStayQuietAndThresholdsCount) {
  const LastProcessStats steady{
      .cpu_percent = 10.0F, .memory_bytes = 100 * kMiB, .active_subprocess_count = 2};
  const ChangeCase cases[] = {
      {"first sample of zeros", {}, {0, 0, 0}, true},
      {"only a cpu value missing",
       {.memory_bytes = 0, .active_subprocess_count = 0},
       {0, 0, 0},
       true},
      {"cpu +0.4 and memory +1 MiB", steady, {101 * kMiB, 10.4F, 2}, false},
      {"cpu -0.4", steady, {100 * kMiB, 9.6F, 2}, false},
      {"cpu +0.5", steady, {100 * kMiB, 10.5F, 2}, true},
      {"memory +2 MiB exactly", steady, {102 * kMiB, 10.0F, 2}, true},
      {"memory -2 MiB exactly", steady, {98 * kMiB, 10.0F, 2}, true},
      {"memory -2 MiB + 1 byte", steady, {98 * kMiB + 1, 10.0F, 2}, false},
      {"one more subprocess", steady, {100 * kMiB, 10.0F, 3}, true},
      {"one fewer subprocess", steady, {100 * kMiB, 10.0F, 1}, true},
      {"nothing moved", steady, {100 * kMiB, 10.0F, 2}, false},
  };
  for (const ChangeCase& c : cases) {
    EXPECT_EQ(process_stats_changed(c.last, c.fresh), c.changed) << c.name;
  }
}

TEST(ProcessStatsChange, RevisionSaturatesAtTheLargestValue) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(next_stats_revision(0), 1U);
  EXPECT_EQ(next_stats_revision(kMax - 1), kMax);
  EXPECT_EQ(next_stats_revision(kMax), kMax);
}

TEST(ProcessStatsChange, UptimeIsWholeSecondsAndNeverNegative) {
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(run_uptime_seconds(std::nullopt, t0), std::nullopt);
  EXPECT_EQ(run_uptime_seconds(t0, t0 + std::chrono::milliseconds(2999)), 2U);
  EXPECT_EQ(run_uptime_seconds(t0, t0 - std::chrono::seconds(5)), 0U);
}

TEST(ProcessStatsChange, PayloadKeepsWireKeysAndOrder) {
  const ProcessStatsDelta deltas[] = {
      {.process_id = 7,
       .project_id = 3,
       .run_epoch = 2,
       .pid = 4242,
       .stats_revision = 5,
       .cpu_percent = 10.4F,
       .memory_bytes = 1048576,
       .active_subprocess_count = 1,
       .uptime_seconds = 12},
      {.process_id = 8,
       .project_id = 3,
       .run_epoch = 1,
       .pid = 4294967295U,
       .stats_revision = 1,
       .cpu_percent = std::numeric_limits<float>::quiet_NaN(),
       .memory_bytes = 0,
       .active_subprocess_count = 0,
       .uptime_seconds = std::nullopt},
  };
  nlohmann::ordered_json payload;
  write_process_stats_updated(payload, deltas);
  EXPECT_EQ(
      payload.dump(),
      R"({"updates":[{"processId":7,"projectId":3,"runEpoch":2,"pid":4242,)"
      R"("statsRevision":5,"cpuPercent":10.4,"memoryBytes":1048576,)"
      R"("activeSubprocessCount":1,"uptimeSeconds":12},)"
      R"({"processId":8,"projectId":3,"runEpoch":1,"pid":-1,"statsRevision":1,)"
      R"("cpuPercent":null,"memoryBytes":0,"activeSubprocessCount":0,"uptimeSeconds":null}]})");
}

}  // namespace
}  // namespace plax
