#include "process/inspection/process_tree_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

#include "platform/proc_process_table.hpp"
#include "process/inspection/records/inspection_cancel.hpp"
#include "process/inspection/tree_descendants.hpp"
#include "process/ports/os_listing_stats.hpp"
#include "process/ports/test_listener.hpp"
#include "process/supervision/child_process_index.hpp"

namespace plax::inspection {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TestListener;

ProcessSnapshot running(int64_t id, pid_t pid, uint64_t run_epoch = 1,
                        ProcessStatus status = ProcessStatus::Running) {
  return ProcessSnapshot{.id = id,
                         .pid = static_cast<uint32_t>(pid),
                         .pgid = static_cast<uint32_t>(pid),
                         .run_epoch = run_epoch,
                         .status = status};
}

/// The trees and start times of the job, from the live process table, as the worker makes them.
struct Job {
  std::vector<ProcessSnapshot> snapshots;
  std::vector<uint32_t> pids;
  TreeMap trees;
  StartTimeMap start_times;
};

Job prepare(std::vector<ProcessSnapshot> snapshots) {
  Job job{std::move(snapshots), {}, {}, {}};
  for (const auto& snapshot : job.snapshots) {
    if (snapshot.pid.value_or(0) > 0) job.pids.push_back(*snapshot.pid);
  }
  std::ranges::sort(job.pids);
  job.pids.erase(std::unique(job.pids.begin(), job.pids.end()), job.pids.end());
  auto table = platform::read_system_process_table();
  EXPECT_TRUE(table);
  const auto index = build_child_process_index(*table);
  std::unordered_set<int32_t> requested(job.pids.begin(), job.pids.end());
  for (uint32_t root : job.pids) {
    std::vector<int32_t> tree = {static_cast<int32_t>(root)};
    auto descendants = collect_tree_descendants(static_cast<int32_t>(root), index, requested);
    tree.insert(tree.end(), descendants.begin(), descendants.end());
    job.trees[static_cast<int32_t>(root)] = std::move(tree);
  }
  for (const auto& [root, tree] : job.trees) {
    for (int32_t pid : tree) {
      auto process = std::ranges::find(*table, pid, &platform::SystemProcess::pid);
      if (process != table->end()) job.start_times[pid] = process->start_time;
    }
  }
  return job;
}

/// A clock the test moves by hand.
struct ManualClock {
  Clock::time_point now = Clock::time_point{} + 1000h;
  ScanEnvironment environment() {
    ScanEnvironment environment;
    environment.now = [this] { return now; };
    return environment;
  }
};

std::vector<ProcessInspection> scan(InspectionCache& cache, const Job& job,
                                    const ScanEnvironment& environment = {}) {
  return scan_process_tree(cache, job.snapshots, job.pids, job.trees, job.start_times, environment);
}

ListeningPort loopback(uint16_t port) {
  return ListeningPort{"http://127.0.0.1:" + std::to_string(port), std::to_string(port), "TCP",
                       false};
}

TEST(ScanProcessTree, ListsThePortsOfAWholeTreeIncludingAGrandchild) {
  auto tree = TestListener::start("127.0.0.1", TestListener::Holder::Grandchild);
  auto wildcard = TestListener::start("::");
  const Job job = prepare({running(1, tree.child_pid()), running(2, wildcard.child_pid())});
  ASSERT_EQ(job.trees.at(tree.child_pid()),
            (std::vector<int32_t>{tree.child_pid(), tree.holder_pid()}));

  InspectionCache cache;
  const auto answers = scan(cache, job);
  ASSERT_EQ(answers.size(), 2u);
  const auto& first = answers[0];
  EXPECT_EQ(first.process_id, 1);
  EXPECT_EQ(first.metadata.source, "os");
  EXPECT_EQ(first.ports, std::vector{loopback(tree.port())});
  EXPECT_EQ(first.by_pid,
            (std::map<int32_t, std::vector<ListeningPort>>{{tree.holder_pid(), first.ports}}));
  EXPECT_EQ(first.metadata.subprocesses, 1u);
  EXPECT_EQ(first.metadata.inspected_pids, 3u);
  EXPECT_EQ(first.metadata.error, std::nullopt);

  const std::string port = std::to_string(wildcard.port());
  const std::vector<ListeningPort> public_port = {
      ListeningPort{"http://localhost:" + port, port, "TCP", true}};
  EXPECT_EQ(answers[1].ports, public_port);
  EXPECT_NE(answers[0].metadata.generation, answers[1].metadata.generation);
  EXPECT_EQ(cache.entries.size(), 2u);
}

TEST(ScanProcessTree, ReusesAnswersWithPortsForTwoSecondsAndKeepsTheGenerationOfEqualPorts) {
  auto listener = TestListener::start("127.0.0.1");
  const Job job = prepare({running(1, listener.child_pid())});
  ManualClock clock;
  InspectionCache cache;
  const auto first = scan(cache, job, clock.environment());
  ASSERT_EQ(first.at(0).ports.size(), 1u);

  clock.now += 1900ms;
  const auto cached = scan(cache, job, clock.environment());
  EXPECT_EQ(cached.at(0).metadata.source, "cache");
  EXPECT_EQ(cached.at(0).metadata.age_ms, 1900u);
  EXPECT_EQ(cached.at(0).metadata.subprocesses, 0u);
  EXPECT_EQ(cached.at(0).ports, first.at(0).ports);

  clock.now += 100ms;
  const auto rescanned = scan(cache, job, clock.environment());
  EXPECT_EQ(rescanned.at(0).metadata.source, "os");
  EXPECT_EQ(rescanned.at(0).metadata.generation, first.at(0).metadata.generation);

  // Other job pids (here: one more) are another question, answered afresh.
  Job wider = job;
  wider.pids.push_back(1);
  EXPECT_EQ(scan(cache, wider, clock.environment()).at(0).metadata.source, "os");

  // A stale mark forbids serving the entry.
  cache.mark_all_stale();
  EXPECT_EQ(scan(cache, wider, clock.environment()).at(0).metadata.source, "os");
}

TEST(ScanProcessTree, AStoppedTargetIsNotListedAndItsEmptyAnswerLivesAQuarterSecond) {
  auto listener = TestListener::start("127.0.0.1");
  const Job job = prepare({running(1, listener.child_pid(), 1, ProcessStatus::Stopped)});
  ManualClock clock;
  InspectionCache cache;
  const auto first = scan(cache, job, clock.environment());
  EXPECT_EQ(first.at(0).metadata.source, "os");
  EXPECT_TRUE(first.at(0).ports.empty());
  EXPECT_EQ(first.at(0).metadata.inspected_pids, 0u);

  clock.now += 200ms;
  EXPECT_EQ(scan(cache, job, clock.environment()).at(0).metadata.source, "cache");
  clock.now += 50ms;
  EXPECT_EQ(scan(cache, job, clock.environment()).at(0).metadata.source, "os");
}

TEST(ScanProcessTree, APidWithAnotherStartTimeIsReportedAsReusedUntilTheRunChanges) {
  auto listener = TestListener::start("127.0.0.1");
  const Job job = prepare({running(1, listener.child_pid(), 4)});
  InspectionCache cache;
  ASSERT_EQ(scan(cache, job).at(0).metadata.source, "os");
  const auto recorded = cache.entries.at(1).root_start_time;

  // The same pid, now started later: another process took it.
  Job reused = job;
  reused.start_times[listener.child_pid()] += 7;
  for (int round = 0; round < 2; ++round) {
    const auto answers = scan(cache, reused);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].metadata.source, "pid-reused-or-exited");
    EXPECT_TRUE(answers[0].ports.empty());
    EXPECT_EQ(answers[0].metadata.generation, 0u);
    EXPECT_EQ(cache.entries.at(1).root_start_time, recorded);
  }

  // A new run of the managed process is scanned afresh.
  reused.snapshots[0].run_epoch = 5;
  EXPECT_EQ(scan(cache, reused).at(0).metadata.source, "os");
}

TEST(ScanProcessTree, ANewProcessInTheTreeIsScannedAfreshWithinTheReuseWindow) {
  auto listener = TestListener::start("127.0.0.1");
  Job job = prepare({running(1, listener.child_pid())});
  ManualClock clock;
  InspectionCache cache;
  scan(cache, job, clock.environment());
  clock.now += 10ms;
  job.trees[listener.child_pid()].push_back(::getpid());
  job.start_times[::getpid()] = 1;
  const auto answers = scan(cache, job, clock.environment());
  EXPECT_EQ(answers.at(0).metadata.source, "os");
  // Same ports but another tree: a new generation.
  EXPECT_EQ(answers.at(0).metadata.generation, 2u);
}

TEST(ScanProcessTree, AnswersInTargetOrderThenListedThenInactive) {
  auto listener = TestListener::start("127.0.0.1");
  Job job = prepare({running(5, listener.child_pid())});
  InspectionCache cache;
  scan(cache, job);
  // Seed an entry for process 3, then name it without pid or pgid.
  cache.entries[3] = cache.entries.at(5);

  job.snapshots = {
      running(5, listener.child_pid()),
      ProcessSnapshot{.id = 3, .pid = 0, .pgid = std::nullopt, .run_epoch = 2},
      running(4, 4194400),  // not in the process table
      ProcessSnapshot{.id = 3, .pid = std::nullopt, .pgid = std::nullopt, .run_epoch = 2},
  };
  cache.entries.at(5).stale = true;  // forces a listing for 5
  const auto answers = scan(cache, job);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].process_id, 4);
  EXPECT_EQ(answers[0].metadata.source, "process-unavailable");
  EXPECT_EQ(answers[1].process_id, 5);
  EXPECT_EQ(answers[1].metadata.source, "os");
  EXPECT_EQ(answers[2].process_id, 3);
  EXPECT_EQ(answers[2].metadata.source, "inactive");
  EXPECT_EQ(answers[2].run_epoch, 2u);
  EXPECT_FALSE(cache.entries.contains(3));
  EXPECT_FALSE(cache.entries.contains(4));
}

TEST(ScanProcessTree, ACancelledJobThatHadToListAnswersNothingAndLeavesTheCache) {
  auto listener = TestListener::start("127.0.0.1");
  const Job job = prepare({running(1, listener.child_pid())});
  InspectionCancelToken token;
  token.cancel();
  publish_inspection_cancel_token(token);
  InspectionCache cache;
  const auto answers = scan(cache, job);
  publish_inspection_cancel_token({});
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(cache.entries.empty());
  EXPECT_EQ(cache.generation_counter, 0u);
}

TEST(ScanProcessTree, AFailedListingIsAnsweredWithItsTextAndReusedBriefly) {
  auto a = TestListener::start("127.0.0.1");
  auto b = TestListener::start("127.0.0.1");
  const Job job = prepare({running(1, a.child_pid()), running(2, b.child_pid())});
  ManualClock clock;
  auto environment = clock.environment();
  // The real listing cannot be made to time out on demand.
  int runs = 0;
  environment.list_ports = [&](std::span<const PortScanItem> items, ports::PortsByPid& by_pid) {
    ++runs;
    auto& stats = ports::os_listing_stats();
    stats.subprocesses += 1;
    stats.os_time_ms += 3000;
    stats.last_error = "inspection command timed out";
    by_pid.clear();
    return ports::ports_by_item(items, by_pid);
  };
  InspectionCache cache;
  const auto answers = scan(cache, job, environment);
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.metadata.source, "os");
    EXPECT_TRUE(answer.ports.empty());
    EXPECT_EQ(answer.metadata.error, "inspection command timed out");
    EXPECT_EQ(answer.metadata.os_time_ms, 3000u);
  }
  clock.now += 249ms;
  EXPECT_EQ(scan(cache, job, environment).at(1).metadata.source, "cache");
  EXPECT_EQ(runs, 1);
  clock.now += 1ms;
  EXPECT_EQ(scan(cache, job, environment).at(1).metadata.source, "os");
  EXPECT_EQ(runs, 2);
}

TEST(ScanProcessTree, AFullCacheEvictsTheEntryStoredLongestAgo) {
  auto listener = TestListener::start("127.0.0.1");
  const Job job = prepare({running(9000, listener.child_pid(), 1, ProcessStatus::Stopped)});
  ManualClock clock;
  InspectionCache cache;
  for (int64_t id = 0; id < 512; ++id) {
    InspectionCacheEntry entry;
    entry.target.process_id = id;
    entry.stored_at = clock.now - std::chrono::seconds(id == 17 ? 999 : 1);
    cache.entries.emplace(id, entry);
  }
  scan(cache, job, clock.environment());
  EXPECT_EQ(cache.entries.size(), 512u);
  EXPECT_FALSE(cache.entries.contains(17));
  EXPECT_TRUE(cache.entries.contains(9000));

  clock.now += 1s;
  scan(cache, job, clock.environment());  // already cached: nothing evicted
  EXPECT_EQ(cache.entries.size(), 512u);
}

TEST(DebugOptionalText, QuotesAndEscapesTheText) {
  EXPECT_EQ(debug_optional_text(std::nullopt), "None");
  EXPECT_EQ(debug_optional_text("exit code: 1: no \"net\"\\\n\x01"),
            "Some(\"exit code: 1: no \\\"net\\\"\\\\\\n\\u{1}\")");
  EXPECT_EQ(debug_optional_text("h\xC3\xA9"), "Some(\"h\xC3\xA9\")");
}

}  // namespace
}  // namespace plax::inspection
