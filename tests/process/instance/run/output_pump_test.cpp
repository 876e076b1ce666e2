#include "process/instance/run/output_pump.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "process/instance/process_instance.hpp"
#include "process/terminal_patch_stream/delivery_capacity.hpp"
#include "process/terminal_patch_stream/viewer_registry.hpp"
#include "run_fixture.hpp"

namespace plax {
namespace {

OutputChunk chunk_of(std::string_view text) { return OutputChunk(text.begin(), text.end()); }

std::string text_of(const OutputChunk& bytes) { return std::string(bytes.begin(), bytes.end()); }

/// Records what the pump hands on, and checks that the output lock is free by then.
struct RecordingListener final : OutputPumpListener {
  std::shared_ptr<ProcessOutputLock> output;
  int batches = 0;
  int publications = 0;
  std::vector<terminal::TerminalEvent> queries;

  void batch_fed(const FeedBatchOutcome&, std::vector<terminal::TerminalEvent> asked) override {
    // Taking the output lock here would never return if the pump still held it.
    EXPECT_TRUE(output->lock().has_value());
    batches += 1;
    for (auto& query : asked) queries.push_back(std::move(query));
  }
  void terminal_changes_published(const terminal::PatchStreamUpdate&) override {
    EXPECT_TRUE(output->lock().has_value());
    publications += 1;
  }
  void batch_failed(std::size_t, std::string_view) override {}
  void output_idle() override {}
};

class OutputPumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = new_process_instance_handle(test::shell_config("true"));
    auto instance = handle->lock_ignoring_poison();
    context.channel = &channel;
    context.terminal.process_id = instance->process_id;
    context.terminal.output = instance->output;
    context.terminal.history = instance->history;
    context.terminal.stream = terminal::create_terminal_patch_stream("7");
    context.agent_tool_type_cell = instance->agent_tool_type_cell;
    listener->output = instance->output;
    context.listener = listener;
  }

  void attach_viewer() {
    auto stream = context.terminal.stream->lock();
    ASSERT_TRUE(stream.has_value());
    terminal::set_viewer_cursor(**stream, "viewer-1", std::nullopt);
  }

  std::size_t queued() {
    std::size_t count = 0;
    while (std::holds_alternative<OutputChunk>(channel.try_receive())) count += 1;
    return count;
  }

  ProcessInstanceHandle handle;
  OutputChunkChannel channel;
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  OutputPumpContext context;
};

constexpr std::string_view kTwoUpdates = "A\x1b[?2026lB\x1b[?2026hC";

TEST_F(OutputPumpTest, WatchedBatchIsCutAfterTheLastFinishedUpdate) {
  attach_viewer();
  EXPECT_FALSE(pump_output_batch(context, chunk_of(kTwoUpdates)));
  ASSERT_TRUE(context.deferred.has_value());
  EXPECT_EQ(text_of(context.deferred->bytes), "B\x1b[?2026hC");
  EXPECT_EQ(test::screen_text(handle), "A\n");

  EXPECT_FALSE(pump_output_batch(context, {}));
  EXPECT_FALSE(context.deferred.has_value());
  EXPECT_EQ(test::screen_text(handle), "ABC\n");
  EXPECT_EQ(listener->batches, 2);
  EXPECT_EQ(listener->publications, 2);
}

TEST_F(OutputPumpTest, UnwatchedBatchIsFedWhole) {
  EXPECT_FALSE(pump_output_batch(context, chunk_of(kTwoUpdates)));
  EXPECT_FALSE(context.deferred.has_value());
  EXPECT_EQ(test::screen_text(handle), "ABC\n");
}

TEST_F(OutputPumpTest, EndOfOutputTravelsWithTheDeferredRemainder) {
  attach_viewer();
  channel.close_sender();
  EXPECT_FALSE(pump_output_batch(context, chunk_of(kTwoUpdates)));
  ASSERT_TRUE(context.deferred.has_value());
  EXPECT_TRUE(context.deferred->stop);
  EXPECT_TRUE(pump_output_batch(context, {}));
  EXPECT_EQ(test::screen_text(handle), "ABC\n");
}

TEST_F(OutputPumpTest, OneBatchTakesAtMostItsChunkLimit) {
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(channel.send(chunk_of("x")));
  EXPECT_FALSE(pump_output_batch(context, chunk_of("x")));
  // The received chunk and 1023 queued ones form the batch.
  EXPECT_EQ(queued(), 2000u - (kOutputBatchMaxChunks - 1));
  EXPECT_EQ(listener->batches, 1);
}

TEST_F(OutputPumpTest, QueuedChunksAreFedBeforeTheEndIsReported) {
  ASSERT_TRUE(channel.send(chunk_of("two\r\n")));
  channel.close_sender();
  EXPECT_TRUE(pump_output_batch(context, chunk_of("one\r\n")));
  EXPECT_EQ(test::screen_text(handle), "one\ntwo\n");
}

TEST_F(OutputPumpTest, QueriesAreCollectedOnlyForARunWithAWriter) {
  context.has_writer = false;
  EXPECT_FALSE(pump_output_batch(context, chunk_of("\x1b[6n")));
  EXPECT_TRUE(listener->queries.empty());

  context.has_writer = true;
  EXPECT_FALSE(pump_output_batch(context, chunk_of("\x1b[6n")));
  ASSERT_EQ(listener->queries.size(), 1u);
  EXPECT_EQ(listener->queries[0].kind(), terminal::TerminalEvent::Kind::cursor_position_report);
}

TEST_F(OutputPumpTest, PoisonedOutputLockStopsTheCollector) {
  context.terminal.output->lock()->poison();
  EXPECT_TRUE(pump_output_batch(context, chunk_of("lost")));
  EXPECT_EQ(listener->batches, 0);
}

TEST_F(OutputPumpTest, EachPublicationIsFannedOutToTheRegisteredViewers) {
  boost::asio::io_context io;
  auto registry = std::make_shared<terminal::TerminalViewerRegistry>();
  auto capacity = std::make_shared<terminal::TerminalDeliveryCapacity>();
  context.delivery = std::make_shared<TerminalViewerDelivery>(io, registry);
  const auto process_id = static_cast<uint64_t>(context.terminal.process_id);
  auto scope = terminal::create_delivery_scope(capacity, "viewer-1", terminal::DeliveryInstant{});
  ASSERT_TRUE(scope.has_value());
  terminal::ViewerRegistration viewer = terminal::make_viewer_registration(*scope, 64, 64);
  viewer.generation = registry->insert(terminal::ViewerKey{"viewer-1", process_id}, viewer);
  terminal::set_viewer_cursor(**context.terminal.stream->lock(), "viewer-1", 1);

  // The first picture is the baseline: the following viewer is asked for a snapshot.
  EXPECT_FALSE(pump_output_batch(context, chunk_of("$ ")));
  EXPECT_TRUE(viewer.event_channel->queue->take().has_value());
  std::uint64_t seq = 0;
  {
    auto stream = context.terminal.stream->lock();
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE((*stream)->baseline.has_value());
    seq = (*stream)->baseline->screen_sequence;
    terminal::set_viewer_cursor(**stream, "viewer-1", seq + 1);
  }

  // The snapshot taken, the next batch reaches the viewer as a frame patch.
  EXPECT_FALSE(pump_output_batch(context, chunk_of("ls")));
  EXPECT_TRUE(viewer.frame_channel->queue->take().has_value());
  EXPECT_EQ(listener->publications, 2);
}

}  // namespace
}  // namespace plax
