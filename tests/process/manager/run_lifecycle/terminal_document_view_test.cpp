#include "process/manager/run_lifecycle/terminal_document_view.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "process/instance/process_output_feed.hpp"

namespace plax {
namespace {

class TerminalDocumentView : public ::testing::Test {
 protected:
  static ProcessInstanceHandle make_instance() {
    ProcessLaunchConfig config;
    config.process_id = 12;
    config.command = "true";
    return new_process_instance_handle(std::move(config));
  }

  ProcessInstance& instance() { return *instance_guard_; }

  void feed(std::string_view bytes) {
    auto output = instance().output->lock_ignoring_poison();
    feed_process_output(*output, bytes, true);
  }

  terminal::TerminalDocumentHeader document() {
    auto result = get_terminal_document_inner(instance(), stream_, 12);
    EXPECT_TRUE(result.has_value());
    return result.value_or(terminal::TerminalDocumentHeader{});
  }

  static std::string row_text(const terminal::TerminalDocumentHeader& header, size_t row) {
    std::string text;
    for (const auto& run : header.frame_rows.at(row).row->runs) text += run.text;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  ProcessInstanceHandle handle_ = make_instance();
  PoisonMutex<ProcessInstance>::Guard instance_guard_ = handle_->lock_ignoring_poison();
  std::shared_ptr<terminal::TerminalPatchStreamLock> stream_ =
      terminal::create_terminal_patch_stream("12");
};

TEST_F(TerminalDocumentView, WithoutViewersAnOpenSynchronizedBlockDoesNotFreezeTheDocument) {
  feed("before\r\n\x1b[?2026hinside");
  const auto header = document();
  EXPECT_EQ(header.terminal_id, "12");
  EXPECT_EQ(row_text(header, 0), "before");
  EXPECT_EQ(row_text(header, 1), "inside");
}

TEST_F(TerminalDocumentView, WithViewersAHeldPublicationIsWhatTheDocumentShows) {
  feed("fresh");
  terminal::TerminalDocumentHeader held;
  held.title = "held";
  held.screen_sequence = 99;
  {
    auto stream = stream_->lock_ignoring_poison();
    terminal::set_viewer_cursor(*stream, "viewer-1", 1);
    stream->buffered_screen = held;
  }
  const auto header = document();
  EXPECT_EQ(header.title, "held");
  EXPECT_EQ(header.screen_sequence, 99u);
}

TEST_F(TerminalDocumentView, WithViewersThePublishedHeaderIsUsedOnlyForTheSameFrame) {
  feed("fresh");
  terminal::TerminalDocumentHeader published = document();
  published.title = "published";
  {
    auto stream = stream_->lock_ignoring_poison();
    terminal::set_viewer_cursor(*stream, "viewer-1", 1);
    stream->baseline = published;
  }
  EXPECT_EQ(document().title, "published");

  feed("\r\nmore");
  const auto moved_on = document();
  EXPECT_NE(moved_on.title, "published");
  EXPECT_EQ(row_text(moved_on, 1), "more");
}

TEST_F(TerminalDocumentView, PoisonedStreamStillYieldsTheBuiltDocument) {
  feed("fresh");
  {
    auto stream = stream_->lock_ignoring_poison();
    terminal::set_viewer_cursor(*stream, "viewer-1", 1);
    stream->buffered_screen = terminal::TerminalDocumentHeader{};
  }
  try {
    auto stream = stream_->lock_ignoring_poison();
    throw std::runtime_error("publisher failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(row_text(document(), 0), "fresh");
}

TEST_F(TerminalDocumentView, PoisonedOutputIsReportedAsItIs) {
  try {
    auto output = instance().output->lock_ignoring_poison();
    throw std::runtime_error("feed failed");
  } catch (const std::runtime_error&) {
  }
  auto result = get_terminal_document_inner(instance(), stream_, 12);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Output lock poisoned");
}

}  // namespace
}  // namespace plax
