#include "process/manager/pty_write_submission.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "platform/pseudo_terminal.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

/// A real pseudo terminal whose child side nobody reads until the test does, in raw
/// mode so every byte written arrives unchanged, with a run's writer handle over it.
class PtyWriteSubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = platform::open_pseudo_terminal({80, 24});
    ASSERT_TRUE(pair.has_value()) << pair.error().message;
    pair_ = std::move(*pair);
    termios modes{};
    ASSERT_EQ(::tcgetattr(pair_.slave.get(), &modes), 0);
    ::cfmakeraw(&modes);
    ASSERT_EQ(::tcsetattr(pair_.slave.get(), TCSANOW, &modes), 0);
    auto writer = PtyWriter::create(7, 3);
    ASSERT_TRUE(writer.has_value());
    handle_.writer = *writer;
  }

  void start_owner() {
    auto input = platform::duplicate_fd(pair_.master.get());
    ASSERT_TRUE(input.has_value());
    auto owner = PtyWriterOwnerThread::start(handle_.writer, std::move(*input));
    ASSERT_TRUE(owner.has_value()) << owner.error();
    handle_.owner = std::move(*owner);
  }

  /// Queues input straight to the writer, bypassing the submitter.
  PtyReplyReceiver queue_raw(std::string bytes, PtyInstant deadline) {
    auto [sender, receiver] = make_pty_reply_channel();
    auto write = std::make_unique<PtyInputWrite>(std::move(sender), std::move(bytes), deadline);
    last_started_ = write->started_flag();
    EXPECT_TRUE(handle_.writer->submit_input(std::move(write)).has_value());
    return receiver;
  }

  /// A write the owner starts and then blocks in, since nobody reads the terminal.
  PtyReplyReceiver block_owner() {
    auto receiver = queue_raw(std::string(kBlockingBytes, 'a'), PtyClock::now() + 60s);
    while (!last_started_->load()) std::this_thread::yield();
    return receiver;
  }

  static PtyWriteOutcome outcome_of(PtyReplyReceiver& receiver) {
    std::optional<PtyWriteOutcome> outcome;
    EXPECT_EQ(receiver.receive_until(PtyClock::now() + 60s, &outcome), PtyReplyState::Received);
    return outcome.value_or(PtyWriteOutcome{});
  }

  /// Reads from the terminal until `count` bytes have arrived.
  std::string read_slave(size_t count) {
    std::string all;
    char buffer[65536];
    while (all.size() < count) {
      pollfd entry{pair_.slave.get(), POLLIN, 0};
      if (::poll(&entry, 1, 60000) <= 0) break;
      ssize_t n = ::read(pair_.slave.get(), buffer, std::min(sizeof buffer, count - all.size()));
      if (n <= 0) break;
      all.append(buffer, static_cast<size_t>(n));
    }
    return all;
  }

  /// Everything the terminal holds now.
  std::string drain_slave() {
    std::string all;
    char buffer[65536];
    while (true) {
      pollfd entry{pair_.slave.get(), POLLIN, 0};
      if (::poll(&entry, 1, 0) <= 0) return all;
      ssize_t n = ::read(pair_.slave.get(), buffer, sizeof buffer);
      if (n <= 0) return all;
      all.append(buffer, static_cast<size_t>(n));
    }
  }

  /// An automated write whose operation does not insist on completion.
  static PtyWriteRequest optional_write(std::string data, PtyInstant deadline) {
    PtyWriteRequest request;
    request.data = std::move(data);
    request.token = PtyCancellationToken::make(false);
    request.deadline = deadline;
    return request;
  }

  static constexpr size_t kBlockingBytes = 256 * 1024;
  platform::PseudoTerminalPair pair_;
  PtyWriterHandle handle_;
  std::shared_ptr<const std::atomic<bool>> last_started_;
};

TEST_F(PtyWriteSubmissionTest, AJobReportedNotDeliveredAfterAnEarlyWakeIsNeverWrittenLater) {
  start_owner();
  auto blocked = block_owner();
  // The first timed wait comes back at once, long before the deadline, as timed waits
  // may; the later ones wait for real.
  std::atomic<int> waits{0};
  PtyReplyWait early_once = [&](PtyReplyReceiver& receiver, PtyInstant until,
                                std::optional<PtyWriteOutcome>* out) {
    if (waits++ == 0) return receiver.try_receive(out);
    return receiver.receive_until(until, out);
  };
  PtyWriteResult result;
  std::thread submitter([&] {
    result = submit_pty_write(handle_, optional_write("B", PtyClock::now() + 30s), early_once);
  });
  // Once the terminal is read, the blocked write ends and the owner reaches the job.
  const std::string seen = read_slave(kBlockingBytes + 1);
  submitter.join();
  EXPECT_TRUE(outcome_of(blocked).has_value());
  ASSERT_EQ(seen.size(), kBlockingBytes + 1);
  EXPECT_EQ(seen.back(), 'B');
  // The job reached the terminal, so it must be reported delivered, never as refused.
  ASSERT_TRUE(result.has_value()) << result.error().error.message;
  EXPECT_EQ(result->bytes_written, 1u);
  EXPECT_GE(waits.load(), 2);
}

TEST_F(PtyWriteSubmissionTest, AnUnstartedJobPastItsDeadlineIsWithdrawnAndNeverWritten) {
  start_owner();
  auto blocked = block_owner();
  auto result = submit_pty_write(handle_, optional_write("late", PtyClock::now() + 100ms));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, PtyWriteFailureKind::DeadlineExceeded);
  EXPECT_EQ(result.error().error.message, "PTY input delivery deadline exceeded");
  EXPECT_FALSE(delivery_may_have_occurred(result.error()));
  EXPECT_EQ(handle_.writer->queued_input(), std::make_pair(size_t{0}, uint64_t{0}));
  EXPECT_EQ(handle_.writer->state(), PtyWriterState::Open);

  // The terminal is read: the blocked write ends, the next job follows it directly.
  EXPECT_EQ(read_slave(kBlockingBytes), std::string(kBlockingBytes, 'a'));
  EXPECT_TRUE(outcome_of(blocked).has_value());
  PtyWriteRequest next;
  next.data = "next";
  auto delivered = submit_pty_write(handle_, std::move(next));
  ASSERT_TRUE(delivered.has_value());
  EXPECT_EQ(read_slave(4), "next");
  EXPECT_EQ(drain_slave(), "");
}

TEST_F(PtyWriteSubmissionTest, AnOwnerThatNeverAnswersIsQuarantinedOnce) {
  // No owner thread runs: nothing ever answers.
  auto queued_before = queue_raw("q", PtyClock::now() + 60s);
  testing::internal::CaptureStderr();
  PtyWriteRequest must;
  must.data = "x";
  must.deadline = PtyClock::now() + 50ms;
  ASSERT_TRUE(pty_write_must_complete(must));
  auto result = submit_pty_write(handle_, std::move(must));
  PtyWriteRequest again;
  again.data = "y";
  auto refused = submit_pty_write(handle_, std::move(again));
  quarantine_pty_writer(*handle_.writer, true);
  const std::string log = testing::internal::GetCapturedStderr();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, PtyWriteFailureKind::DeadlineExceeded);
  EXPECT_FALSE(delivery_may_have_occurred(result.error()));
  EXPECT_EQ(handle_.writer->state(), PtyWriterState::Unhealthy);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, PtyWriteFailureKind::Unhealthy);
  EXPECT_EQ(refused.error().error.message,
            "PTY writer owner is unhealthy; restart this process before entering more input");
  // The job queued before the quarantine fails too.
  auto earlier = outcome_of(queued_before);
  ASSERT_FALSE(earlier.has_value());
  EXPECT_EQ(earlier.error().kind, PtyWriteFailureKind::Unhealthy);
  const std::string line = R"({"stage":"pty_writer.quarantined","processId":7,"runEpoch":3})";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "quarantine is reported once";
  EXPECT_EQ(abandoned_pty_writer_owners(7).second, 1u);
}

TEST_F(PtyWriteSubmissionTest, QueueLimitsRefuseBeforeAnythingIsQueued) {
  struct Case {
    const char* name;
    size_t queued_jobs;
    size_t request_bytes;
    bool refused;
  };
  const Case cases[] = {
      {"64 jobs queued", 64, 1, true},
      {"63 jobs queued", 63, 1, false},
      {"exactly 1 MiB", 0, 1048576, false},
      {"one byte over 1 MiB", 0, 1048577, true},
      {"queued bytes plus request over 1 MiB", 1, 1048576, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = PtyWriter::create(9, 1);
    ASSERT_TRUE(writer.has_value());
    PtyWriterHandle handle;
    handle.writer = *writer;
    std::vector<PtyReplyReceiver> held;
    for (size_t i = 0; i < c.queued_jobs; ++i) {
      auto [sender, receiver] = make_pty_reply_channel();
      ASSERT_TRUE(handle.writer
                      ->submit_input(std::make_unique<PtyInputWrite>(std::move(sender), "j",
                                                                     PtyClock::now() + 60s))
                      .has_value());
      held.push_back(std::move(receiver));
    }
    const auto before = handle.writer->queued_input();
    // Past its deadline already: an accepted job is withdrawn at once, unstarted.
    auto result = submit_pty_write(
        handle, optional_write(std::string(c.request_bytes, 'r'), PtyClock::now() - 1ms));
    ASSERT_FALSE(result.has_value());
    if (c.refused) {
      EXPECT_EQ(result.error().kind, PtyWriteFailureKind::QueueFull);
      EXPECT_EQ(result.error().error.message,
                "PTY input queue is full (message_limit=64, byte_limit=1048576, request_bytes=" +
                    std::to_string(c.request_bytes) + ")");
    } else {
      EXPECT_EQ(result.error().kind, PtyWriteFailureKind::DeadlineExceeded);
    }
    EXPECT_FALSE(delivery_may_have_occurred(result.error()));
    EXPECT_EQ(handle.writer->queued_input(), before);
  }
}

TEST_F(PtyWriteSubmissionTest, DeliveredWritesCarryTheirStampAndASubmitEndsAnAutomatedPause) {
  start_owner();
  PtyWriteRequest empty;
  auto nothing = submit_pty_write(handle_, std::move(empty));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->bytes_written, 0u);
  EXPECT_FALSE(nothing->stamp.has_value());

  handle_.admission->lock()->uncertain_input = true;
  PtyWriteRequest typed;
  typed.data = "ls";
  typed.submit_kind = PtySubmitKind::Typing;
  typed.observer = HumanInputObserver{std::make_shared<std::atomic<uint64_t>>(0), 5};
  const PtyInstant before = PtyClock::now();
  auto typing = submit_pty_write(handle_, std::move(typed));
  ASSERT_TRUE(typing.has_value());
  ASSERT_TRUE(typing->stamp.has_value());
  EXPECT_GE(typing->stamp->at, before);
  EXPECT_EQ(typing->stamp->observer.value, 5u);
  EXPECT_TRUE(handle_.admission->lock()->uncertain_input);

  PtyWriteRequest enter;
  enter.data = "\r";
  enter.submits = true;
  enter.submit_kind = PtySubmitKind::Submitting;
  ASSERT_TRUE(submit_pty_write(handle_, std::move(enter)).has_value());
  EXPECT_FALSE(handle_.admission->lock()->uncertain_input);
  EXPECT_EQ(read_slave(3), "ls\r");
}

TEST(PtyWriteMustComplete, FollowsTheSubmitKindAndTheOperation) {
  PtyWriteRequest request;
  EXPECT_TRUE(pty_write_must_complete(request)) << "a write without an operation";
  request.token = PtyCancellationToken::make(false);
  EXPECT_FALSE(pty_write_must_complete(request));
  request.submit_kind = PtySubmitKind::Typing;
  EXPECT_TRUE(pty_write_must_complete(request));
  request.submit_kind = PtySubmitKind::None;
  request.submits = true;
  EXPECT_TRUE(pty_write_must_complete(request));
  request.submits = false;
  request.token = PtyCancellationToken::make(true);
  EXPECT_TRUE(pty_write_must_complete(request));
}

}  // namespace
}  // namespace plax
