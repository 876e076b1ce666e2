#include "process/instance/run/output_collection.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "process/instance/viewer_delivery/terminal_viewer_delivery.hpp"
#include "process/terminal_patch_stream/exit_finalizer.hpp"
#include "process/terminal_patch_stream/viewer_registry.hpp"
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

/// Viewers of one terminal: each attach id in the stream's viewer table and registered for
/// delivery, so that what the run tells them lands on their event channels.
struct AttachedViewers {
  boost::asio::io_context io;
  std::shared_ptr<terminal::TerminalDeliveryCapacity> capacity =
      std::make_shared<terminal::TerminalDeliveryCapacity>();
  terminal::ViewerRegistryOwner registry = std::make_shared<terminal::TerminalViewerRegistry>();
  std::shared_ptr<TerminalViewerDelivery> delivery =
      std::make_shared<TerminalViewerDelivery>(io, registry);
  std::shared_ptr<terminal::TerminalPatchStreamLock> stream;
  std::vector<terminal::ViewerRegistration> registrations;

  AttachedViewers(int64_t process_id, std::vector<std::string> attach_ids)
      : stream(terminal::create_terminal_patch_stream(std::to_string(process_id))) {
    for (const std::string& attach_id : attach_ids) {
      const terminal::ViewerKey key{attach_id, static_cast<uint64_t>(process_id)};
      terminal::ViewerRegistration r = terminal::make_viewer_registration(
          *terminal::create_delivery_scope(capacity, attach_id, terminal::DeliveryInstant{}), 64,
          64);
      r.generation = registry->insert(key, r);
      registrations.push_back(r);
      terminal::set_viewer_cursor(**stream->lock(), attach_id, std::nullopt);
    }
  }

  /// The status notices waiting for the viewer, oldest first.
  std::vector<terminal::TerminalStatusChanged> notices(std::size_t viewer) {
    std::vector<terminal::TerminalStatusChanged> out;
    while (auto item = registrations.at(viewer).event_channel->queue->take()) {
      if (auto* n = std::get_if<terminal::delivery::StatusNotice>(&item->message)) {
        out.push_back(n->notice);
      }
    }
    return out;
  }
};

TEST(OutputCollectionTest, FailedBatchLogsTheTerminalAndTellsEveryViewerToTakeASnapshot) {
  auto handle = test::start_instance(test::shell_config("printf 'first\\n'"));
  int64_t process_id = 0;
  uint64_t run_epoch = 0;
  {
    auto instance = handle->lock_ignoring_poison();
    process_id = instance->process_id;
    run_epoch = (*instance->output->lock())->run_epoch;
  }
  AttachedViewers viewers(process_id, {"b1", "a2"});
  auto listener = std::make_shared<FailingFirstBatch>();
  auto collection = test::collect_run_output(
      handle, {.patch_stream = viewers.stream, .delivery = viewers.delivery, .next = listener});
  ASSERT_TRUE(collection);
  testing::internal::CaptureStderr();
  collection->start();
  const bool finished = collection->wait_until_finished(kFinishLimit);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  ASSERT_EQ(listener->failed.load(), 1);

  std::vector<std::string> lines;
  for (std::size_t at = log.find("[terminal-panic-diagnostics] "); at != std::string::npos;
       at = log.find("[terminal-panic-diagnostics] ", at + 1)) {
    lines.push_back(log.substr(at, log.find('\n', at) - at));
  }
  ASSERT_EQ(lines.size(), 1U) << log;
  const auto record = nlohmann::ordered_json::parse(lines[0].substr(29));
  EXPECT_EQ(record["processId"], process_id);
  EXPECT_EQ(record["stage"], "pty.collector.batch");
  EXPECT_EQ(record["panicPayload"], "broken batch");
  EXPECT_EQ(record["extra"]["processKind"], "Command");
  EXPECT_GT(record["extra"]["firstChunkBytes"].get<std::size_t>(), 0U);
  EXPECT_EQ(record["terminalPatchStream"]["attachedViewerIds"],
            (std::vector<std::string>{"a2", "b1"}));
  EXPECT_EQ(record["output"]["runId"], run_epoch);

  // Nothing was published before the failure: the viewers come back to the output's run.
  for (std::size_t viewer = 0; viewer < 2; ++viewer) {
    const auto notices = viewers.notices(viewer);
    ASSERT_EQ(notices.size(), 1U) << viewer;
    EXPECT_EQ(notices[0].status, "snapshot_required");
    EXPECT_EQ(notices[0].attach_id, viewer == 0 ? "b1" : "a2");
    EXPECT_EQ(notices[0].terminal_id, process_id);
    EXPECT_EQ(notices[0].run_epoch, run_epoch);
  }
}

TEST(OutputCollectionTest, APictureHeldBackTooLongIsShownToTheViewersWhileOutputIsQuiet) {
  // The synchronized update never ends: only the idle pass can show what it drew.
  auto handle = test::start_instance(
      test::shell_config("printf 'before\\n\\033[?2026hheld\\n'; exec sleep 60"));
  const int64_t process_id = handle->lock_ignoring_poison()->process_id;
  AttachedViewers viewers(process_id, {"viewer-1"});
  auto collection = test::collect_run_output(
      handle, {.patch_stream = viewers.stream, .delivery = viewers.delivery});
  ASSERT_TRUE(collection);
  collection->start();

  bool shown = false;
  const auto deadline = std::chrono::steady_clock::now() + kFinishLimit;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    {
      auto stream = viewers.stream->lock();
      ASSERT_TRUE(stream.has_value());
      const auto& baseline = (*stream)->baseline;
      shown = !(*stream)->buffered_screen && baseline && baseline->modes.synchronized_output_mode;
    }
    if (!shown) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(shown);
  collection->end_output();
  EXPECT_TRUE(collection->wait_until_finished(kFinishLimit));
  clear_run_child(*handle->lock_ignoring_poison());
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
