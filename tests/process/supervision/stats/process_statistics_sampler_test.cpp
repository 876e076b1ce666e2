#include "process/supervision/stats/process_statistics_sampler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "../../manager/runtime_events/recording_sink.hpp"
#include "platform/child_process.hpp"
#include "platform/proc_process_table.hpp"

namespace plax {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr uint64_t kMiB = 1024 * 1024;

// A registered instance of a run that is up: running, with its pid, epoch and start time.
RegisteredInstance running_instance(int64_t process_id, uint32_t pid, uint64_t run_epoch,
                                    std::optional<steady_clock::time_point> started_at) {
  ProcessInstanceHandle handle = new_process_instance_handle(
      ProcessLaunchConfig{.process_id = process_id, .project_id = 40 + process_id});
  auto instance = handle->lock();
  (*instance)->status = ProcessStatus::Running;
  (*instance)->pid = pid;
  (*instance)->run_epoch = run_epoch;
  (*instance)->started_at = started_at;
  return {process_id, handle};
}

ProcessSnapshot running_record(int64_t process_id, uint32_t pid, uint64_t run_epoch) {
  return ProcessSnapshot{
      .id = process_id, .pid = pid, .run_epoch = run_epoch, .status = ProcessStatus::Running};
}

// The children of `parent` once they are all there; the shell forks them in its own time.
std::vector<int32_t> wait_for_children(int32_t parent, size_t count) {
  std::vector<int32_t> children;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    children.clear();
    auto table = platform::read_system_process_table();
    if (table) {
      for (const platform::SystemProcess& process : *table) {
        if (process.ppid == parent) children.push_back(process.pid);
      }
    }
    if (children.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ranges::sort(children);
  return children;
}

platform::ChildProcess spawn_shell(const char* script) {
  auto child = platform::ChildProcess::spawn(
      platform::ChildCommand{.program = "/bin/sh", .args = {"-c", script}});
  EXPECT_TRUE(child.has_value());
  return std::move(*child);
}

TEST(ProcessStatisticsSampler, TreeOfRealChildrenIsCountedAndANestedManagedProcessLeftToItsOwn) {
  platform::ChildProcess shell = spawn_shell("sleep 30 & sleep 30 & wait");
  const auto root = static_cast<uint32_t>(shell.pid());
  const std::vector<int32_t> sleeps = wait_for_children(shell.pid(), 2);
  ASSERT_EQ(sleeps.size(), 2U);

  ProcessStatisticsSampler sampler;
  ASSERT_TRUE(sampler.prime().has_value());
  ProcessSnapshotStore records;
  records.store_process_record(running_record(1, root, 3));
  auto sink = std::make_shared<test::RecordingSink>();
  RuntimeEventSinkBinding binding(sink);
  const auto now = steady_clock::now();

  std::vector<RegisteredInstance> registered{running_instance(1, root, 3, now - seconds(5))};
  const auto first = sampler.sample(registered, records, binding, true, now);
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0].process_id, 1);
  EXPECT_EQ(first[0].project_id, 41);
  EXPECT_EQ(first[0].pid, root);
  EXPECT_EQ(first[0].run_epoch, 3U);
  EXPECT_EQ(first[0].stats_revision, 1U);
  // The shell waits on two sleeps: it is a wrapper, they are the busy ones.
  EXPECT_EQ(first[0].active_subprocess_count, 2U);
  EXPECT_GT(first[0].memory_bytes, 0U);
  EXPECT_EQ(first[0].uptime_seconds, 5U);

  const auto record = records.find(1);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->stats_revision, 1U);
  EXPECT_EQ(record->active_subprocess_count, 2U);
  EXPECT_EQ(record->memory_bytes, first[0].memory_bytes);
  EXPECT_EQ(record->uptime_seconds, 5U);
  {
    auto instance = registered[0].second->lock();
    EXPECT_EQ((*instance)->stats_revision, 1U);
    EXPECT_EQ((*instance)->active_subprocess_count, 2U);
  }
  ASSERT_EQ(sink->events().size(), 1U);
  EXPECT_EQ(sink->events()[0].first, "process-stats-updated");
  const auto payload = nlohmann::json::parse(sink->events()[0].second);
  ASSERT_EQ(payload["updates"].size(), 1U);
  EXPECT_EQ(payload["updates"][0]["activeSubprocessCount"], 2);
  EXPECT_EQ(payload["updates"][0]["uptimeSeconds"], 5);

  // One of the sleeps becomes a managed process of its own.
  const auto nested = static_cast<uint32_t>(sleeps[0]);
  records.store_process_record(running_record(2, nested, 1));
  registered.push_back(running_instance(2, nested, 1, std::nullopt));
  const auto second = sampler.sample(registered, records, binding, true, now + seconds(2));
  ASSERT_EQ(second.size(), 2U);
  EXPECT_EQ(second[0].process_id, 1);
  EXPECT_EQ(second[0].active_subprocess_count, 1U);
  EXPECT_EQ(second[0].stats_revision, 2U);
  EXPECT_LT(second[0].memory_bytes, first[0].memory_bytes);
  EXPECT_EQ(second[1].process_id, 2);
  EXPECT_EQ(second[1].active_subprocess_count, 0U);
  EXPECT_EQ(second[1].uptime_seconds, std::nullopt);
  ASSERT_EQ(sink->events().size(), 2U);
  const auto second_payload = nlohmann::json::parse(sink->events()[1].second);
  ASSERT_EQ(second_payload["updates"].size(), 2U);
  EXPECT_TRUE(second_payload["updates"][1]["uptimeSeconds"].is_null());
}

TEST(ProcessStatisticsSampler, NoRunningProcessMeansNoEvent) {
  ProcessStatisticsSampler sampler;
  ProcessSnapshotStore records;
  auto sink = std::make_shared<test::RecordingSink>();
  RuntimeEventSinkBinding binding(sink);
  RegisteredInstance stopped = running_instance(1, static_cast<uint32_t>(getpid()), 1, {});
  (*stopped.second->lock())->status = ProcessStatus::Stopping;
  RegisteredInstance without_pid = running_instance(2, 0, 1, {});
  (*without_pid.second->lock())->pid.reset();
  const std::vector<RegisteredInstance> registered{stopped, without_pid};

  EXPECT_TRUE(sampler.sample(registered, records, binding, true, steady_clock::now()).empty());
  EXPECT_TRUE(sink->events().empty());
}

TEST(ProcessStatisticsSampler, DisabledSinkStillUpdatesInstanceAndRecord) {
  ProcessStatisticsSampler sampler;
  ASSERT_TRUE(sampler.prime().has_value());
  const auto self = static_cast<uint32_t>(getpid());
  ProcessSnapshotStore records;
  records.store_process_record(running_record(1, self, 1));
  auto sink = std::make_shared<test::RecordingSink>();
  RuntimeEventSinkBinding binding(sink);
  binding.disable();
  const std::vector<RegisteredInstance> registered{running_instance(1, self, 1, {})};

  const auto updates =
      sampler.sample(registered, records, binding, binding.enabled(), steady_clock::now());
  ASSERT_EQ(updates.size(), 1U);
  EXPECT_EQ(records.find(1)->stats_revision, 1U);
  EXPECT_EQ((*registered[0].second->lock())->stats_revision, 1U);
  EXPECT_TRUE(sink->events().empty());
}

TEST(ProcessStatisticsSampler, ARunReplacedSinceCollectionIsSkipped) {
  const auto t0 = steady_clock::now();
  const std::unordered_map<int32_t, ProcessTreeStats> stats{{500, {kMiB, 1.0F, 1}}};
  struct Change {
    const char* name;
    void (*apply)(ProcessInstance&);
  };
  const Change changes[] = {
      {"new epoch", [](ProcessInstance& run) { run.run_epoch = 5; }},
      {"new pid", [](ProcessInstance& run) { run.pid = 501; }},
      {"stopping", [](ProcessInstance& run) { run.status = ProcessStatus::Stopping; }},
      {"new start time",
       [](ProcessInstance& run) { run.started_at = *run.started_at + seconds(1); }},
  };
  for (const Change& change : changes) {
    const RegisteredInstance registered[] = {running_instance(1, 500, 4, t0)};
    const auto candidates = collect_stats_candidates(registered);
    ASSERT_EQ(candidates.size(), 1U);
    change.apply(**registered[0].second->lock());
    ProcessSnapshotStore records;
    EXPECT_TRUE(apply_process_statistics(candidates, stats, records, t0).empty()) << change.name;
    EXPECT_EQ((*registered[0].second->lock())->stats_revision, 0U) << change.name;
  }
}

TEST(ProcessStatisticsSampler, SmallMovesStayQuietAndTheRevisionGrowsOnlyOnChange) {
  const auto t0 = steady_clock::now();
  const RegisteredInstance registered[] = {running_instance(1, 500, 1, t0)};
  (*registered[0].second->lock())->stats_revision = 7;
  const auto candidates = collect_stats_candidates(registered);
  ProcessSnapshotStore records;

  auto round = [&](ProcessTreeStats fresh) {
    return apply_process_statistics(candidates, {{500, fresh}}, records, t0);
  };
  // The first sample of a run reports even zeros.
  const auto first = round({0, 0.0F, 0});
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0].stats_revision, 8U);
  ASSERT_EQ(round({100 * kMiB, 10.0F, 2}).size(), 1U);
  EXPECT_TRUE(round({101 * kMiB, 10.4F, 2}).empty());
  const auto two_mib = round({102 * kMiB, 10.0F, 2});
  ASSERT_EQ(two_mib.size(), 1U);
  EXPECT_EQ(two_mib[0].stats_revision, 10U);
  // The stored values are those of the last reported sample, not of a quiet one.
  auto instance = registered[0].second->lock();
  EXPECT_EQ((*instance)->memory_bytes, 102 * kMiB);
  EXPECT_EQ((*instance)->cpu_percent, 10.0F);
}

TEST(ProcessStatisticsSampler, RecordTakesOnlyANewerSampleOfTheSameRunningRun) {
  const auto t0 = steady_clock::now();
  struct RecordCase {
    const char* name;
    ProcessSnapshot record;
    bool written;
  };
  ProcessSnapshot stopped = running_record(1, 500, 2);
  stopped.status = ProcessStatus::Exited;
  ProcessSnapshot newer = running_record(1, 500, 2);
  newer.stats_revision = 3;
  ProcessSnapshot older = running_record(1, 500, 2);
  older.stats_revision = 2;
  ProcessSnapshot without_epoch = running_record(1, 500, 2);
  without_epoch.run_epoch.reset();
  const RecordCase cases[] = {
      {"same run, no sample yet", running_record(1, 500, 2), true},
      {"older sample", older, true},
      {"equal revision", newer, false},
      {"another epoch", running_record(1, 500, 1), false},
      {"another pid", running_record(1, 501, 2), false},
      {"no epoch", without_epoch, false},
      {"not running", stopped, false},
  };
  for (const RecordCase& c : cases) {
    const RegisteredInstance registered[] = {running_instance(1, 500, 2, t0)};
    (*registered[0].second->lock())->stats_revision = 2;
    ProcessSnapshotStore records;
    records.store_process_record(c.record);
    const auto updates =
        apply_process_statistics(collect_stats_candidates(registered),
                                 {{500, ProcessTreeStats{4 * kMiB, 1.5F, 1}}}, records, t0);
    ASSERT_EQ(updates.size(), 1U) << c.name;
    const ProcessSnapshot stored = *records.find(1);
    EXPECT_EQ(stored.memory_bytes == 4 * kMiB, c.written) << c.name;
    EXPECT_EQ(stored.stats_revision == 3U, c.written || c.record.stats_revision == 3U) << c.name;
  }
}

TEST(ProcessStatisticsSampler, RevisionStaysAtTheLargestValue) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const auto t0 = steady_clock::now();
  const RegisteredInstance registered[] = {running_instance(1, 500, 1, t0)};
  (*registered[0].second->lock())->stats_revision = kMax;
  ProcessSnapshotStore records;
  const auto updates = apply_process_statistics(collect_stats_candidates(registered),
                                                {{500, ProcessTreeStats{}}}, records, t0);
  ASSERT_EQ(updates.size(), 1U);
  EXPECT_EQ(updates[0].stats_revision, kMax);
}

TEST(ProcessStatisticsSampler, ManagedPidsAreEveryRecordWithAPid) {
  ProcessSnapshotStore records;
  ProcessSnapshot exited = running_record(1, 300, 1);
  exited.status = ProcessStatus::Exited;
  records.store_process_record(exited);
  records.store_process_record(running_record(2, 0, 1));
  ProcessSnapshot no_pid = running_record(3, 0, 1);
  no_pid.pid.reset();
  records.store_process_record(no_pid);
  records.store_process_record(running_record(4, 400, 1));
  EXPECT_EQ(managed_process_pids(records), (std::unordered_set<int32_t>{300, 400}));
}

}  // namespace
}  // namespace plax
