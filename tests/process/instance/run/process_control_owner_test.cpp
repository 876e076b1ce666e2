#include "process/instance/process_control_owner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "run_fixture.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

struct Owner {
  std::shared_ptr<ProcessControlOwnerRegistry> registry =
      std::make_shared<ProcessControlOwnerRegistry>();
  std::shared_ptr<ProcessRecordTable> table = std::make_shared<ProcessRecordTable>();

  void spawn(ProcessInstanceHandle instance, std::optional<std::string> label = "proj") {
    // Every instance here is process 7; the instance lock may be held by the test.
    spawn_process_control_owner(registry, table, 7, std::move(instance), std::move(label));
  }

  /// Queues a request to the owner of process 7; its reply slot comes back.
  std::shared_ptr<ProcessControlReplySlot> send(ProcessControlKind kind) {
    ProcessControlRequest request{kind};
    auto reply = request.reply;
    auto queue = registry->queue_of(7);
    if (!queue) {
      ADD_FAILURE() << "no owner registered";
      return reply;
    }
    EXPECT_TRUE(queue->send(std::move(request)).has_value());
    return reply;
  }

  ProcessControlReply request(ProcessControlKind kind) {
    auto reply = send(kind)->receive_until(std::chrono::steady_clock::now() + 20s);
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(ProcessControlLockPoisoned{});
  }

  ProcessControlCompleted completed(ProcessControlKind kind) {
    ProcessControlReply reply = request(kind);
    EXPECT_TRUE(std::holds_alternative<ProcessControlCompleted>(reply));
    auto* done = std::get_if<ProcessControlCompleted>(&reply);
    return done ? *done : ProcessControlCompleted{};
  }
};

TEST(ProcessControlOwner, SecondOfTwoQuickKillsFindsNothingToKill) {
  Owner owner;
  auto handle = test::start_instance(test::shell_config("sleep 300"));
  owner.spawn(handle);
  auto first = owner.send(ProcessControlKind::Kill);
  auto second = owner.send(ProcessControlKind::Kill);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto first_reply = first->receive_until(deadline);
  auto second_reply = second->receive_until(deadline);
  ASSERT_TRUE(first_reply && second_reply);
  auto* killed = std::get_if<ProcessControlCompleted>(&*first_reply);
  auto* again = std::get_if<ProcessControlCompleted>(&*second_reply);
  ASSERT_TRUE(killed && again);
  EXPECT_TRUE(killed->pid_after_poll.has_value());
  EXPECT_TRUE(killed->not_running);
  EXPECT_EQ(killed->record.status, ProcessStatus::Stopped);
  EXPECT_FALSE(again->pid_after_poll.has_value());
  EXPECT_TRUE(again->not_running);
  // The owner published what it saw.
  EXPECT_EQ(owner.table->lock_ignoring_poison()->at(7).status, ProcessStatus::Stopped);
}

TEST(ProcessControlOwner, StopIsObservedEndingThroughTheOwner) {
  Owner owner;
  auto config = test::shell_config("sleep 300", ProcessKind::Terminal);
  config.structured_launch = StructuredLaunch{"/bin/sh", {"-c", "sleep 300"}, std::nullopt};
  auto handle = test::start_instance(config);
  owner.spawn(handle);
  ProcessControlCompleted stopped = owner.completed(ProcessControlKind::Stop);
  EXPECT_EQ(stopped.record.status, ProcessStatus::Stopping);
  EXPECT_FALSE(stopped.not_running);
  bool ended = false;
  for (int attempt = 0; attempt < 2000 && !ended; ++attempt) {
    ended = owner.completed(ProcessControlKind::Observe).not_running;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(owner.table->lock_ignoring_poison()->at(7).status, ProcessStatus::Exited);
}

TEST(ProcessControlOwner, AdoptedProcessIsObservedButNotStoppedOrKilled) {
  Owner owner;
  auto handle = new_process_instance_handle(test::shell_config("sleep 300"));
  {
    auto instance = handle->lock_ignoring_poison();
    instance->is_adopted = true;
    // This test program is alive for as long as the test runs.
    instance->pid = static_cast<uint32_t>(::getpid());
    instance->status = ProcessStatus::Running;
  }
  owner.spawn(handle);
  EXPECT_TRUE(std::holds_alternative<ProcessControlRefusedAdopted>(
      owner.request(ProcessControlKind::Stop)));
  EXPECT_TRUE(std::holds_alternative<ProcessControlRefusedAdopted>(
      owner.request(ProcessControlKind::Kill)));
  ProcessControlCompleted observed = owner.completed(ProcessControlKind::Observe);
  EXPECT_FALSE(observed.not_running);
  EXPECT_EQ(observed.record.status, ProcessStatus::Running);
  EXPECT_EQ(handle->lock_ignoring_poison()->status, ProcessStatus::Running);
}

TEST(ProcessControlOwner, ReplacedOwnerAnswersButDoesNotPublish) {
  Owner owner;
  auto handle = new_process_instance_handle(test::shell_config("sleep 300"));
  owner.spawn(handle);
  std::shared_ptr<ProcessControlReplySlot> queued;
  {
    // The old owner waits for the instance while a new one is registered.
    auto instance = handle->lock_ignoring_poison();
    queued = owner.send(ProcessControlKind::Observe);
    owner.spawn(handle, std::nullopt);
  }
  auto reply = queued->receive_until(std::chrono::steady_clock::now() + 20s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(std::holds_alternative<ProcessControlCompleted>(*reply));
  EXPECT_TRUE(owner.table->lock_ignoring_poison()->empty());
  EXPECT_EQ(owner.registry->label_of(7), "<unavailable>");

  owner.completed(ProcessControlKind::Observe);
  EXPECT_EQ(owner.table->lock_ignoring_poison()->count(7), 1u);
}

TEST(ProcessControlOwner, PoisonedInstanceLockIsReportedAndTheOwnerCarriesOn) {
  Owner owner;
  auto handle = new_process_instance_handle(test::shell_config("sleep 300"));
  owner.spawn(handle);
  handle->lock_ignoring_poison().poison();
  EXPECT_TRUE(std::holds_alternative<ProcessControlLockPoisoned>(
      owner.request(ProcessControlKind::Observe)));
  EXPECT_TRUE(
      std::holds_alternative<ProcessControlLockPoisoned>(owner.request(ProcessControlKind::Kill)));
}

TEST(ProcessControlOwner, QueueHoldsFourRequestsAndRefusesAfterClose) {
  ProcessControlQueue queue;
  for (size_t i = 0; i < kProcessControlQueueRequests; ++i) {
    EXPECT_TRUE(queue.send({}).has_value());
  }
  EXPECT_EQ(queue.send({}).error(), ProcessControlQueue::SendError::Full);
  queue.close();
  EXPECT_EQ(queue.send({}).error(), ProcessControlQueue::SendError::Closed);
  // What was queued before the close is still handed out.
  for (size_t i = 0; i < kProcessControlQueueRequests; ++i) {
    EXPECT_TRUE(queue.receive().has_value());
  }
  EXPECT_FALSE(queue.receive().has_value());
}

}  // namespace
}  // namespace plax
