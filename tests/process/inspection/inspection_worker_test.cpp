#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "process/inspection/worker/inspection_worker.hpp"
#include "process/inspection/worker/process_inspection_handle.hpp"
#include "process/ports/test_listener.hpp"

namespace plax::inspection {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ProcessSnapshot live(int64_t id, pid_t pid) {
  return ProcessSnapshot{.id = id,
                         .pid = static_cast<uint32_t>(pid),
                         .pgid = static_cast<uint32_t>(pid),
                         .run_epoch = 1,
                         .status = ProcessStatus::Running};
}

std::shared_ptr<std::atomic<uint64_t>> new_generation() {
  return std::make_shared<std::atomic<uint64_t>>(0);
}

/// Holds the worker inside a port listing until the test lets it go.
class ListingGate {
 public:
  ports::PortsByProcess list(std::span<const PortScanItem>, ports::PortsByPid&) {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return {};
  }
  void wait_until_entered(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

InspectionWorkerEnvironment gated(ListingGate& gate) {
  InspectionWorkerEnvironment environment;
  environment.scan.list_ports = [&gate](std::span<const PortScanItem> items,
                                        ports::PortsByPid& by_pid) {
    return gate.list(items, by_pid);
  };
  return environment;
}

TEST(InspectionWorker, AnswersConcurrentRequestersEachWithTheirOwnProcesses) {
  auto listener = testing::TestListener::start("127.0.0.1");
  ProcessInspectionHandle handle(new_generation());

  std::vector<std::future<std::expected<std::vector<ProcessInspection>, std::string>>> answers;
  for (int64_t id = 1; id <= 6; ++id) {
    answers.push_back(std::async(std::launch::async, [&, id] {
      std::vector<ProcessSnapshot> processes{live(id, listener.child_pid())};
      return handle.inspect_process_ports(processes, {}, "ports/mcp");
    }));
  }
  for (int64_t id = 1; id <= 6; ++id) {
    auto answer = answers[static_cast<size_t>(id - 1)].get();
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 1u);
    EXPECT_EQ((*answer)[0].process_id, id);
    EXPECT_EQ((*answer)[0].run_epoch, 1u);
    ASSERT_EQ((*answer)[0].ports.size(), 1u);
    EXPECT_EQ((*answer)[0].ports[0].display, std::to_string(listener.port()));
  }
}

TEST(InspectionWorker, RunsOnOneThreadWithAShortLinuxName) {
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<std::thread::id> threads;
  InspectionWorkerEnvironment environment;
  environment.scan.list_ports = [&](std::span<const PortScanItem>, ports::PortsByPid&) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    names.emplace_back(name);
    threads.push_back(std::this_thread::get_id());
    return ports::PortsByProcess{};
  };
  ProcessInspectionHandle handle(new_generation(), environment);
  for (int64_t id = 1; id <= 3; ++id) {
    std::vector<ProcessSnapshot> processes{live(id, getpid())};
    ASSERT_TRUE(handle.inspect_process_ports(processes, {}, "ports/mcp"));
  }
  ASSERT_EQ(names.size(), 3u);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], "plax-inspection");
    EXPECT_EQ(threads[i], threads[0]);
  }
}

TEST(InspectionWorker, ProcessLimitIsFiveHundredTwelvePerRequest) {
  ProcessInspectionHandle handle(new_generation());
  std::vector<ProcessSnapshot> processes(512, ProcessSnapshot{});
  for (size_t i = 0; i < processes.size(); ++i) processes[i].id = static_cast<int64_t>(i + 1);
  auto accepted = handle.inspect_process_ports(processes, {}, "ports/mcp");
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->size(), 512u);

  processes.push_back(ProcessSnapshot{.id = 513});
  auto refused = handle.inspect_process_ports(processes, {}, "ports/mcp");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Port inspection is limited to 512 processes per request");
}

TEST(InspectionWorker, FullQueueRefusesAtOnceAndQueuedJobsAreStillAnswered) {
  ListingGate gate;
  ProcessInspectionHandle handle(new_generation(), gated(gate));
  std::vector<ProcessSnapshot> first{live(1, getpid())};
  auto busy = handle.request_port_inspection(first, {}, "ports/mcp");
  ASSERT_TRUE(busy);
  gate.wait_until_entered(1);

  std::vector<InspectionRequest> waiting;
  for (int64_t id = 2; id < 2 + static_cast<int64_t>(kInspectionQueueCapacity); ++id) {
    std::vector<ProcessSnapshot> processes{live(id, getpid())};
    auto queued = handle.request_port_inspection(processes, {}, "ports/sidebar");
    ASSERT_TRUE(queued) << queued.error();
    waiting.push_back(std::move(*queued));
  }
  std::vector<ProcessSnapshot> one_more{live(999, getpid())};
  auto refused = handle.request_port_inspection(one_more, {}, "ports/sidebar");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Port inspection unavailable: sending on a full channel");

  gate.open();
  EXPECT_TRUE(busy->wait_until(Clock::now() + 60s));
  for (auto& request : waiting) {
    auto answer = request.wait_until(Clock::now() + 60s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(*answer);
  }
}

TEST(InspectionWorker, TimedOutOrDroppedRequestsCancelTheirQueuedJobs) {
  ListingGate gate;
  ProcessInspectionHandle handle(new_generation(), gated(gate));
  std::vector<ProcessSnapshot> first{live(1, getpid())};
  auto busy = handle.request_port_inspection(first, {}, "ports/mcp");
  ASSERT_TRUE(busy);
  gate.wait_until_entered(1);

  std::vector<ProcessSnapshot> second{live(2, getpid())};
  auto timed_out = handle.inspect_process_ports(second, {}, "ports/mcp", 0ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "Port inspection timed out");
  {
    std::vector<ProcessSnapshot> abandoned{live(4, getpid())};
    auto dropped = handle.request_port_inspection(abandoned, {}, "ports/activity-monitor");
    ASSERT_TRUE(dropped);
  }

  gate.open();
  ASSERT_TRUE(busy->wait_until(Clock::now() + 60s));
  std::vector<ProcessSnapshot> third{live(3, getpid())};
  ASSERT_TRUE(handle.inspect_process_ports(third, {}, "ports/mcp"));
  // Only the first and the last job were listed; the cancelled ones were skipped unscanned.
  EXPECT_EQ(gate.entered(), 2);
}

TEST(InspectionWorker, AFailingJobIsAnsweredWithItsFailureAndTheWorkerGoesOn) {
  int calls = 0;
  InspectionWorkerEnvironment environment;
  environment.scan.list_ports = [&](std::span<const PortScanItem>, ports::PortsByPid&) {
    if (++calls == 1) throw std::runtime_error("listing exploded");
    return ports::PortsByProcess{};
  };
  ProcessInspectionHandle handle(new_generation(), environment);

  std::vector<ProcessSnapshot> first{live(1, getpid())};
  auto failed = handle.inspect_process_ports(first, {}, "ports/mcp");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Port inspection failed: listing exploded");

  std::vector<ProcessSnapshot> second{live(2, getpid())};
  auto answered = handle.inspect_process_ports(second, {}, "ports/mcp");
  ASSERT_TRUE(answered) << answered.error();
  ASSERT_EQ(answered->size(), 1u);
  EXPECT_EQ((*answered)[0].process_id, 2);
  EXPECT_EQ((*answered)[0].metadata.source, "os");
}

TEST(InspectionWorker, JobsWaitingFiveSecondsAreDiscardedAndEarlierOnesAnswered) {
  auto now = Clock::now();
  InspectionWorkerEnvironment environment;
  environment.scan.now = [&] { return now; };
  environment.scan.list_ports = [](std::span<const PortScanItem>, ports::PortsByPid&) {
    return ports::PortsByProcess{};
  };
  auto queue = std::make_shared<InspectionJobQueue>();
  InspectionWorkerState state(InspectionJobReceiver(queue), new_generation(), environment);

  struct Case {
    std::chrono::milliseconds waited;
    bool answered;
  };
  for (const auto& [waited, answered] : {Case{4900ms, true}, Case{5000ms, false}}) {
    auto [sender, receiver] = make_inspection_reply();
    run_inspection_job(state, InspectionJob{.reply = std::move(sender),
                                            .processes = {live(1, getpid())},
                                            .pids = {static_cast<uint32_t>(getpid())},
                                            .enqueued_at = now - waited,
                                            .caller = "ports/mcp",
                                            .cancel = {}});
    auto answer = receiver.wait_until(Clock::now());
    ASSERT_EQ(answer.has_value(), answered) << waited.count();
    if (answered) {
      ASSERT_TRUE(*answer);
      EXPECT_EQ((**answer)[0].metadata.queue_wait_ms, 4900u);
    } else {
      EXPECT_EQ(answer.error(), InspectionWaitFailure::Stopped);
    }
  }
}

TEST(InspectionWorker, ProcessTableIsSharedWithinAQuarterSecondUnlessTheGenerationMoves) {
  auto now = Clock::now();
  int refreshes = 0;
  InspectionWorkerEnvironment environment;
  environment.scan.now = [&] { return now; };
  environment.read_process_table = [&] {
    ++refreshes;
    return platform::read_system_process_table();
  };
  auto generation = new_generation();
  ProcessInspectionHandle handle(generation, environment, spawn_inspection_worker_thread,
                                 [&] { return now; });
  std::vector<ProcessSnapshot> processes{live(1, getpid())};

  ASSERT_TRUE(handle.inspect_process_ports(processes, {}, "ports/mcp"));
  ASSERT_TRUE(handle.inspect_process_ports(processes, {}, "ports/mcp"));
  EXPECT_EQ(refreshes, 1);
  generation->fetch_add(1);
  auto fresh = handle.inspect_process_ports(processes, {}, "ports/mcp");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(refreshes, 2);
  EXPECT_NE((*fresh)[0].metadata.source, "cache");
}

TEST(InspectionWorker, FailedStartIsRetriedOnlyAfterAQuarterSecond) {
  auto now = Clock::now();
  int spawns = 0;
  InspectionThreadSpawner spawner =
      [&](std::function<void()> routine) -> std::expected<std::thread, std::string> {
    if (++spawns == 1) return std::unexpected("Resource temporarily unavailable");
    return spawn_inspection_worker_thread(std::move(routine));
  };
  ProcessInspectionHandle handle(new_generation(), {}, spawner, [&] { return now; });
  EXPECT_EQ(spawns, 1);

  now += 249ms;
  std::vector<ProcessSnapshot> processes{live(1, getpid())};
  auto refused = handle.inspect_process_ports(processes, {}, "ports/mcp");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Port inspection unavailable: worker startup pending");
  EXPECT_EQ(spawns, 1);

  now += 1ms;
  auto answered = handle.inspect_process_ports(processes, {}, "ports/mcp");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(spawns, 2);
}

TEST(InspectionWorker, DroppingTheHandleAnswersWaitingJobsAndJoinsTheWorker) {
  ListingGate gate;
  std::atomic<bool> routine_returned = false;
  InspectionThreadSpawner spawner = [&](std::function<void()> routine) {
    return spawn_inspection_worker_thread([&, routine = std::move(routine)] {
      routine();
      routine_returned = true;
    });
  };
  auto handle = std::make_unique<ProcessInspectionHandle>(new_generation(), gated(gate), spawner);
  std::vector<ProcessSnapshot> first{live(1, getpid())};
  auto running = handle->request_port_inspection(first, {}, "ports/mcp");
  ASSERT_TRUE(running);
  gate.wait_until_entered(1);
  std::vector<ProcessSnapshot> second{live(2, getpid())};
  auto queued = handle->request_port_inspection(second, {}, "ports/mcp");
  ASSERT_TRUE(queued);

  std::thread closer([&] { handle.reset(); });
  auto stopped = queued->wait_until(Clock::now() + 60s);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), InspectionWaitFailure::Stopped);
  EXPECT_FALSE(routine_returned);

  gate.open();
  closer.join();
  EXPECT_TRUE(routine_returned);
  auto finished = running->wait_until(Clock::now());
  ASSERT_TRUE(finished);
  EXPECT_TRUE(*finished);
}

}  // namespace
}  // namespace plax::inspection
