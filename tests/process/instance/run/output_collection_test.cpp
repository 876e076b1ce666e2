#include "process/instance/run/output_collection.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "process/terminal_patch_stream/exit_finalizer.hpp"
#include "run_fixture.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

/// Generous: only a hang fails these tests.
constexpr auto kFinishLimit = 30s;

std::shared_ptr<OutputCollection> collect(ProcessInstanceHandle& handle) {
  return test::collect_run_output(handle);
}

/// Waits until the screen shows `needle`.
bool wait_for_screen(ProcessInstanceHandle& handle, std::string_view needle) {
  const auto deadline = std::chrono::steady_clock::now() + kFinishLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (test::screen_text(handle).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(OutputCollectionTest, ChildOutputReachesTheTerminalModelAndTheRunEndsAtClose) {
  auto handle = test::start_instance(test::shell_config("printf 'hello\\nworld\\n'"));
  auto collection = collect(handle);
  ASSERT_TRUE(collection);
  collection->start();
  ASSERT_TRUE(collection->wait_until_finished(kFinishLimit));
  EXPECT_EQ(test::screen_text(handle), "hello\nworld\n");
  EXPECT_EQ(collection->reader_stats()->bytes.load(), std::string("hello\r\nworld\r\n").size());
}

TEST(OutputCollectionTest, TheRunPublishesIntoTheGivenStreamAndItsExitFinalisesThatStream) {
  auto handle = test::start_instance(test::shell_config("printf 'hello\\n'"));
  auto stream = terminal::create_terminal_patch_stream("7");
  auto collection = test::collect_run_output(handle, {.patch_stream = stream});
  ASSERT_TRUE(collection);
  collection->start();
  ASSERT_TRUE(collection->wait_until_finished(kFinishLimit));
  {
    auto locked = stream->lock();
    ASSERT_TRUE(locked.has_value());
    ASSERT_TRUE((*locked)->baseline.has_value());
    terminal::set_viewer_cursor(**locked, "viewer-1", (*locked)->baseline->screen_sequence + 1);
  }
  auto instance = handle->lock_ignoring_poison();
  ASSERT_NE(dynamic_cast<terminal::PatchStreamExitFinalizer*>(instance->patch_stream.get()),
            nullptr);
  // An ended run resets the terminal's modes: nothing changed, so the follower gets nothing
  // and the exit record lists no invalidated viewer.
  const ExitPatchFanout fanout = instance->patch_stream->finalize_for_exit({});
  EXPECT_TRUE(fanout.invalidated_attach_ids.empty());
}

TEST(OutputCollectionTest, LargeBurstIsReadCompletely) {
  auto handle = test::start_instance(test::shell_config("seq 1 200000"));
  auto collection = collect(handle);
  ASSERT_TRUE(collection);
  collection->start();
  ASSERT_TRUE(collection->wait_until_finished(kFinishLimit));

  uint64_t expected = 0;
  for (int i = 1; i <= 200000; ++i) expected += std::to_string(i).size() + 2;
  EXPECT_EQ(collection->reader_stats()->bytes.load(), expected);
  const std::string screen = test::screen_text(handle);
  EXPECT_TRUE(screen.ends_with("199999\n200000\n")) << screen;
}

/// Fails the first batch it is handed.
struct FailingFirstBatch final : OutputPumpListener {
  std::atomic<int> fed{0};
  std::atomic<int> failed{0};
  void batch_fed(const FeedBatchOutcome&, std::vector<terminal::TerminalEvent>) override {
    if (fed.fetch_add(1) == 0) throw std::runtime_error("broken batch");
  }
  void terminal_changes_published(const terminal::PatchStreamUpdate&) override {}
  void batch_failed(std::size_t, std::string_view reason) override {
    EXPECT_EQ(reason, "broken batch");
    failed += 1;
  }
  void output_idle() override {}
};

TEST(OutputCollectionTest, FailedBatchIsReportedAndCollectionCarriesOn) {
  auto handle = test::start_instance(test::shell_config("seq 1 200000"));
  auto listener = std::make_shared<FailingFirstBatch>();
  std::shared_ptr<OutputCollection> collection;
  {
    auto instance = handle->lock_ignoring_poison();
    auto started = start_run_output(*instance, {.next = listener});
    ASSERT_TRUE(started.has_value());
    collection = *started;
  }
  collection->start();
  ASSERT_TRUE(collection->wait_until_finished(kFinishLimit));
  EXPECT_EQ(listener->failed.load(), 1);
  // More than one batch: 1.4 MB does not fit into one.
  EXPECT_GT(listener->fed.load(), 1);
  EXPECT_TRUE(test::screen_text(handle).ends_with("200000\n"));
}

TEST(OutputCollectionTest, OutputQueuedBeforeTheStartIsKept) {
  auto handle = test::start_instance(test::shell_config("seq 1 3000"));
  auto collection = collect(handle);
  ASSERT_TRUE(collection);
  // Let the child finish into the queue before the collector may take anything.
  {
    auto instance = handle->lock_ignoring_poison();
    ASSERT_TRUE(instance->pty_session->child.wait_for_exit(-1ms).has_value());
  }
  collection->start();
  ASSERT_TRUE(collection->wait_until_finished(kFinishLimit));
  EXPECT_TRUE(test::screen_text(handle).ends_with("2999\n3000\n"));
}

TEST(OutputCollectionTest, DetachedGrandchildDoesNotKeepCollectionAliveOnceTheSessionIsDropped) {
  auto handle = test::start_instance(
      test::shell_config("setsid sleep 60 & echo \"grandchild=$!\"; echo done"));
  auto collection = collect(handle);
  ASSERT_TRUE(collection);
  collection->start();
  ASSERT_TRUE(wait_for_screen(handle, "done"));
  const std::string screen = test::screen_text(handle);
  const auto at = screen.find("grandchild=");
  ASSERT_NE(at, std::string::npos);
  const pid_t grandchild = std::stoi(screen.substr(at + 11));
  {
    auto instance = handle->lock_ignoring_poison();
    ASSERT_TRUE(instance->pty_session->child.wait_for_exit(-1ms).has_value());
    // The grandchild still holds the terminal: only the dropped session ends the output.
    clear_run_child(*instance);
  }
  EXPECT_TRUE(collection->wait_until_finished(kFinishLimit));
  ::kill(grandchild, SIGKILL);
}

TEST(OutputCollectionTest, EndingTheOutputStopsTheReaderWhileTheTerminalIsStillOpen) {
  auto handle = test::start_instance(test::shell_config("echo ready; exec sleep 60"));
  auto collection = collect(handle);
  ASSERT_TRUE(collection);
  collection->start();
  ASSERT_TRUE(wait_for_screen(handle, "ready"));
  collection->end_output();
  EXPECT_TRUE(collection->wait_until_finished(kFinishLimit));
  clear_run_child(*handle->lock_ignoring_poison());
}

TEST(OutputCollectionTest, DroppedBeforeTheStartDiscardsOutputAndJoins) {
  auto handle = test::start_instance(test::shell_config("echo never-shown"));
  {
    auto collection = collect(handle);
    ASSERT_TRUE(collection);
    handle->lock_ignoring_poison()->output_collection.reset();
  }
  EXPECT_EQ(test::screen_text(handle).find("never-shown"), std::string::npos);
}

TEST(OutputCollectionTest, ReaderIsTakenOnce) {
  auto handle = test::start_instance(test::shell_config("true"));
  auto first = collect(handle);
  ASSERT_TRUE(first);
  auto instance = handle->lock_ignoring_poison();
  auto second = start_run_output(*instance);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), kPtyReaderAlreadyTaken);
  EXPECT_EQ(instance->output_collection, first);

  instance->pty_session.reset();
  auto without_session = start_run_output(*instance);
  ASSERT_FALSE(without_session.has_value());
  EXPECT_EQ(without_session.error(), kNoPtyForOutputCollection);
}

}  // namespace
}  // namespace plax
