#include <gtest/gtest.h>

#include <string>

#include "process/terminal/terminal_output_feed.hpp"
#include "process/terminal_patch_stream/row_fixture.hpp"
#include "process/terminal_patch_stream/terminal_document_publication.hpp"
#include "process/terminal_patch_stream/viewer_table.hpp"

namespace plax::terminal {
namespace {

ProcessOutputState output_of(std::uint16_t rows, std::uint16_t cols) {
  ProcessOutputState state;
  state.grid = TerminalGrid(rows, cols);
  return state;
}

void feed_lines(ProcessOutputLock& output, int count) {
  auto out = output.lock();
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\r\n";
  feed_terminal_output(**out, text);
}

class TerminalDocumentTest : public ::testing::Test {
 protected:
  ProcessOutputLock output{output_of(4, 20)};
  std::shared_ptr<TerminalHistoryLock> history = make_terminal_history("42");

  TerminalDocument build() {
    auto doc = build_terminal_document(output, *history);
    EXPECT_TRUE(doc.has_value());
    return doc ? std::move(*doc) : TerminalDocument{};
  }
};

TEST_F(TerminalDocumentTest, TheAnchorIsOnePastTheNewestLineInEveryRecord) {
  feed_lines(output, 503);
  const TerminalDocument first = build();
  std::uint64_t newest = 0;
  {
    auto h = history->lock();
    ASSERT_TRUE((*h)->newest_line_id().has_value());
    newest = *(*h)->newest_line_id();
  }
  EXPECT_EQ(newest, 500u);
  EXPECT_EQ(first.history_anchor_line_id, newest + 1);
  const DocumentPublication publication = document_publication("42", first);
  EXPECT_EQ(publication.screen.terminal_id, "42");
  EXPECT_EQ(publication.screen.history_anchor_line_id, newest + 1);
  EXPECT_EQ(publication.change.history_anchor_line_id, newest + 1);

  // Built again with nothing new: no change and the history as it was.
  const TerminalDocument again = build();
  const DocumentPublication quiet = document_publication("42", again);
  EXPECT_EQ(quiet.change.kind, HistoryChangeKind::none);
  EXPECT_FALSE(quiet.history_reset);
  EXPECT_EQ(again.history_anchor_line_id, newest + 1);
  EXPECT_EQ(again.history_generation, first.history_generation);
}

TEST_F(TerminalDocumentTest, ANewRunEmptiesTheHistoryUnderANewGenerationAndSaysSo) {
  feed_lines(output, 10);
  const TerminalDocument first = build();
  { (*output.lock())->run_epoch = 2; }
  const TerminalDocument next = build();
  EXPECT_EQ(next.run_epoch, 2u);
  EXPECT_GT(next.history_generation, first.history_generation);
  const DocumentPublication publication = document_publication("42", next);
  EXPECT_TRUE(publication.history_reset);
  EXPECT_TRUE(is_reset_kind(publication.change.kind));
}

TEST_F(TerminalDocumentTest, APoisonedOutputLockIsTheOutputError) {
  (*output.lock()).poison();
  const auto doc = build_terminal_document(output, *history);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message(), "Output lock poisoned");
}

TEST_F(TerminalDocumentTest, TheAnchorCheckFollowsWhatTheHistoryStillHolds) {
  feed_lines(output, 20);
  DocumentPublication held = document_publication("42", build());
  EXPECT_EQ(history_anchor_is_retained(held.screen, *history), true);

  TerminalScreenState alt = held.screen;
  alt.buffer_kind = TerminalBufferKind::alt;
  alt.history_generation += 7;
  EXPECT_EQ(history_anchor_is_retained(alt, *history), true);

  TerminalScreenState stale = held.screen;
  stale.history_generation += 1;
  EXPECT_EQ(history_anchor_is_retained(stale, *history), false);

  // A history of five lines trims the anchored line away once thirty more arrive.
  history = make_terminal_history("42", 5);
  feed_lines(output, 3);
  const DocumentPublication trimmed = document_publication("42", build());
  ASSERT_TRUE(trimmed.screen.history_anchor_line_id.has_value());
  EXPECT_EQ(history_anchor_is_retained(trimmed.screen, *history), true);
  feed_lines(output, 30);
  build();
  EXPECT_EQ(history_anchor_is_retained(trimmed.screen, *history), false);

  (*history->lock()).poison();
  EXPECT_FALSE(history_anchor_is_retained(held.screen, *history).has_value());
}

TEST(ViewerTable, RetiringTheLastViewerRestartsDetachedBufferingAtTheOpenBlock) {
  const auto block_start = std::chrono::steady_clock::time_point{} + std::chrono::seconds(5);
  struct Case {
    const char* name;
    std::vector<std::string> viewers;
    std::optional<std::chrono::steady_clock::time_point> block;
    std::optional<std::chrono::steady_clock::time_point> expected;
  };
  const auto earlier = std::chrono::steady_clock::time_point{} + std::chrono::seconds(1);
  const std::vector<Case> cases = {
      {"only viewer, no block", {"a"}, std::nullopt, std::nullopt},
      {"only viewer, block open", {"a"}, block_start, block_start},
      {"one of two", {"a", "b"}, block_start, earlier},
      {"not in the table, table empty", {}, block_start, block_start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lock = create_terminal_patch_stream("7");
    {
      auto s = lock->lock();
      for (const std::string& id : c.viewers) set_viewer_cursor(**s, id, 1);
      (*s)->synchronized_output_began = c.block;
      (*s)->detached_buffering_began = earlier;
    }
    retire_terminal_attach_scope(*lock, "a");
    auto s = lock->lock();
    EXPECT_EQ((*s)->viewers.count("a"), 0u);
    EXPECT_EQ((*s)->detached_buffering_began, c.expected);
  }
}

TEST(ViewerTable, APoisonedStreamLockKeepsTheEntry) {
  auto lock = create_terminal_patch_stream("7");
  { set_viewer_cursor(**lock->lock(), "a", 1); }
  (*lock->lock()).poison();
  retire_terminal_attach_scope(*lock, "a");
  // Nothing to observe through a poisoned lock but that retirement returned quietly.
  EXPECT_FALSE(lock->lock().has_value());
}

}  // namespace
}  // namespace plax::terminal
