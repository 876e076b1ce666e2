#include "process/terminal_patch_stream/scrollback_clear_publication.hpp"

#include <gtest/gtest.h>

#include "process/terminal_patch_stream/frame_row_ops.hpp"
#include "process/terminal_patch_stream/terminal_stream_fixture.hpp"

namespace plax::terminal {
namespace {

class ScrollbackClearCommand : public testing::TerminalStreamFixture {};

TEST_F(ScrollbackClearCommand, ClearEmptiesTheHistoryAndResyncsViewers) {
  start_with_viewer();
  feed("\r\na\r\nb\r\nc\r\nd\r\ne");
  publish_terminal_changes(parts);
  std::uint64_t generation = 0;
  {
    auto h = parts.history->lock();
    EXPECT_EQ((*h)->retained_count(), 2u);
    generation = (*h)->history_generation();
  }

  auto cleared = clear_terminal_scrollback(parts);
  ASSERT_TRUE(cleared.has_value());
  {
    auto h = parts.history->lock();
    EXPECT_EQ((*h)->retained_count(), 0u);
    EXPECT_GT((*h)->history_generation(), generation);
  }
  // The history was renumbered: the viewer cannot follow by patches and takes a snapshot.
  EXPECT_EQ(cleared->resync, std::vector<std::string>{"v"});
  with_stream([&](TerminalPatchStream& s) {
    ASSERT_TRUE(s.baseline.has_value());
    const auto runs = row_runs(s.baseline->frame_rows[0].row);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].text.substr(0, 1), "e");
    EXPECT_GT(s.baseline->history_generation, generation);
  });

  (*parts.output->lock()).poison();
  auto refused = clear_terminal_scrollback(parts);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(scrollback_clear_error_message(refused.error()), "Output lock poisoned");
}

}  // namespace
}  // namespace plax::terminal
