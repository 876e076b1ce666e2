#include "process/pty/pty_writer/pty_writer.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>

#include <thread>

#include "platform/pseudo_terminal.hpp"
#include "process/pty/pty_writer/pty_writer_owner.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

/// A real pseudo terminal whose slave nobody reads until the test says so; raw, so
/// every byte written into the master arrives unchanged.
class PtyWriterTest : public ::testing::Test {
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
    writer_ = *writer;
  }

  void start_owner() {
    auto input = platform::duplicate_fd(pair_.master.get());
    ASSERT_TRUE(input.has_value());
    auto owner = PtyWriterOwnerThread::start(writer_, std::move(*input));
    ASSERT_TRUE(owner.has_value()) << owner.error();
    owner_ = std::move(*owner);
  }

  /// Submits input and returns the receiving end of its outcome.
  PtyReplyReceiver submit(std::string bytes, PtyInstant deadline,
                          std::shared_ptr<PtyCancellationToken> token = nullptr) {
    auto [sender, receiver] = make_pty_reply_channel();
    auto write = std::make_unique<PtyInputWrite>(std::move(sender), std::move(bytes), deadline,
                                                 std::move(token));
    started_ = write->started_flag();
    auto queued = writer_->submit_input(std::move(write));
    EXPECT_TRUE(queued.has_value()) << queued.error().error.message;
    return receiver;
  }

  static PtyWriteOutcome wait(PtyReplyReceiver& receiver) {
    std::optional<PtyWriteOutcome> outcome;
    auto state = receiver.receive_until(PtyClock::now() + 60s, &outcome);
    EXPECT_EQ(state, PtyReplyState::Received);
    return outcome.value_or(PtyWriteOutcome{});
  }

  /// Everything the slave holds now.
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

  /// Reads from the slave until `count` bytes have arrived.
  std::string read_slave(size_t count) {
    std::string all;
    char buffer[4096];
    while (all.size() < count) {
      ssize_t n = ::read(pair_.slave.get(), buffer, std::min(sizeof buffer, count - all.size()));
      if (n <= 0) break;
      all.append(buffer, static_cast<size_t>(n));
    }
    return all;
  }

  platform::PseudoTerminalPair pair_;
  std::shared_ptr<PtyWriter> writer_;
  std::unique_ptr<PtyWriterOwnerThread> owner_;
  std::shared_ptr<const std::atomic<bool>> started_;
};

TEST_F(PtyWriterTest, InputReachesTheTerminalInOrder) {
  start_owner();
  auto first = submit("hello ", PtyClock::now() + 10s);
  auto second = submit("world", PtyClock::now() + 10s);
  EXPECT_TRUE(wait(first).has_value());
  EXPECT_TRUE(wait(second).has_value());
  EXPECT_EQ(read_slave(11), "hello world");
}

TEST_F(PtyWriterTest, ProtocolRepliesNeverStarveInputForMoreThanFourMessages) {
  // Queued before the owner starts, so the owner sees them all at once.
  for (char c = 'a'; c < 'a' + 10; ++c) ASSERT_TRUE(writer_->enqueue_protocol_message({c}));
  std::vector<PtyReplyReceiver> inputs;
  for (char c = '1'; c <= '3'; ++c) inputs.push_back(submit({c}, PtyClock::now() + 10s));
  start_owner();
  for (auto& input : inputs) EXPECT_TRUE(wait(input).has_value());
  EXPECT_EQ(read_slave(13), "abcd1efgh2ij3");
}

TEST_F(PtyWriterTest, ProtocolQueueHasMessageAndByteLimits) {
  ASSERT_TRUE(writer_->enqueue_protocol_message(std::string(65536, 'x')).has_value());
  auto over = writer_->enqueue_protocol_message("y");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, PtyWriteFailureKind::QueueFull);
  EXPECT_EQ(over.error().error.message,
            "PTY protocol queue is full (message_limit=64, byte_limit=65536, request_bytes=1)");

  auto fresh = PtyWriter::create(8, 1);
  ASSERT_TRUE(fresh.has_value());
  auto too_big = (*fresh)->enqueue_protocol_message(std::string(65537, 'x'));
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().error.message,
            "PTY protocol queue is full (message_limit=64, byte_limit=65536, request_bytes=65537)");
  for (int i = 0; i < 64; ++i) ASSERT_TRUE((*fresh)->enqueue_protocol_message("z").has_value());
  EXPECT_EQ((*fresh)->enqueue_protocol_message("z").error().kind, PtyWriteFailureKind::QueueFull);
}

TEST_F(PtyWriterTest, InputQueueRefusesAPayloadAboveOneMebibyte) {
  auto [sender, receiver] = make_pty_reply_channel();
  auto refused = writer_->submit_input(std::make_unique<PtyInputWrite>(
      std::move(sender), std::string(1048577, 'x'), PtyClock::now() + 10s));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error().error.message,
      "PTY input queue is full (message_limit=64, byte_limit=1048576, request_bytes=1048577)");
}

TEST_F(PtyWriterTest, AWriteIntoATerminalNobodyReadsEndsAtItsDeadlineAndIsNeverRepeated) {
  start_owner();
  const std::string payload(512 * 1024, 'p');
  auto stuck = submit(payload, PtyClock::now() + 300ms);
  auto queued = submit("after", PtyClock::now() + 30s);
  auto outcome = wait(stuck);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, PtyWriteFailureKind::DeadlineExceeded);
  EXPECT_EQ(outcome.error().error.message, "PTY input delivery deadline exceeded");
  EXPECT_GT(outcome.error().accepted_bytes, 0u);
  EXPECT_LT(outcome.error().accepted_bytes, payload.size());

  // The writer is now unhealthy: queued and new input fail, and the terminal holds
  // exactly the accepted prefix, once.
  auto rest = wait(queued);
  ASSERT_FALSE(rest.has_value());
  EXPECT_EQ(rest.error().kind, PtyWriteFailureKind::Unhealthy);
  EXPECT_EQ(writer_->state(), PtyWriterState::Unhealthy);
  auto [sender, receiver] = make_pty_reply_channel();
  auto refused = writer_->submit_input(
      std::make_unique<PtyInputWrite>(std::move(sender), "x", PtyClock::now() + 10s));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error.message,
            "PTY writer owner is unhealthy; restart this process before entering more input");
  owner_.reset();
  EXPECT_EQ(drain_slave(), payload.substr(0, outcome.error().accepted_bytes));
}

TEST_F(PtyWriterTest, CancellingTheTokenWakesABlockedWriteAndKeepsTheWriterOpen) {
  start_owner();
  auto token = PtyCancellationToken::make(false);
  auto blocked = submit(std::string(1024 * 1024, 'q'), PtyClock::now() + 60s, token);
  while (!started_->load()) std::this_thread::yield();
  token->cancel();
  writer_->nudge_if_cancelled();
  auto outcome = wait(blocked);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, PtyWriteFailureKind::Cancelled);
  EXPECT_EQ(outcome.error().error.message, "Automated input cancelled");
  EXPECT_EQ(writer_->state(), PtyWriterState::Open);
  const uint64_t accepted = outcome.error().accepted_bytes;
  EXPECT_EQ(drain_slave(), std::string(accepted, 'q'));

  // With room again, the writer goes on.
  auto next = submit("ok", PtyClock::now() + 10s);
  EXPECT_TRUE(wait(next).has_value());
  EXPECT_EQ(read_slave(2), "ok");
}

TEST_F(PtyWriterTest, CloseRunsTheInterruptLastAndRefusesEverythingElse) {
  auto queued = submit("never", PtyClock::now() + 10s);
  auto [sender, interrupt_reply] = make_pty_reply_channel();
  writer_->close(std::make_unique<PtyInterruptWrite>(std::move(sender), PtyClock::now() + 10s));
  EXPECT_EQ(writer_->state(), PtyWriterState::Closing);
  auto refused = wait(queued);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, PtyWriteFailureKind::Retired);
  EXPECT_EQ(refused.error().error.message, "PTY writer retired");

  start_owner();
  EXPECT_TRUE(wait(interrupt_reply).has_value());
  EXPECT_EQ(read_slave(1), "\x03");
  EXPECT_FALSE(writer_->enqueue_protocol_message("late").has_value());
}

TEST_F(PtyWriterTest, RetireAfterExitGivesUpAStuckWriteAndTheOwnerStillEnds) {
  start_owner();
  auto stuck = submit(std::string(1024 * 1024, 's'), PtyClock::now() + 60s);
  while (!started_->load()) std::this_thread::yield();
  writer_->retire_after_exit();
  auto outcome = wait(stuck);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, PtyWriteFailureKind::Retired);
  owner_.reset();
  EXPECT_EQ(writer_->state(), PtyWriterState::Retired);
  // The owner was not stuck after all: it left the registry when it ended.
  EXPECT_EQ(abandoned_pty_writer_owners(7), std::make_pair(uint64_t{0}, uint64_t{0}));
  EXPECT_TRUE(may_start_pty_writer_owner(7));
}

TEST_F(PtyWriterTest, PollGivesPendingBeforeTheDeadlineAndAnOutcomeAfter) {
  auto receiver = submit("x", PtyClock::now() + 10s);
  EXPECT_FALSE(poll_pty_write_result(receiver, PtyClock::now() + 10s, *writer_).outcome);
  auto late = poll_pty_write_result(receiver, PtyClock::now() - 1ms, *writer_);
  ASSERT_TRUE(late.outcome.has_value());
  ASSERT_FALSE(late.outcome->has_value());
  EXPECT_EQ(late.outcome->error().kind, PtyWriteFailureKind::Retired);
  EXPECT_EQ(writer_->state(), PtyWriterState::Retired);
}

TEST(PtyWriterThreadName, FitsLinuxLimit) {
  EXPECT_EQ(pty_writer_thread_name(12, 3), "ptyw-12-3");
  EXPECT_EQ(pty_writer_thread_name(123456789, 987654321).size(), 15u);
}

}  // namespace
}  // namespace plax
