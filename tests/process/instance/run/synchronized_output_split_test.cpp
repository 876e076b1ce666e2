#include "process/instance/run/synchronized_output_split.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plax {
namespace {

constexpr std::string_view kBegin = "\x1b[?2026h";
constexpr std::string_view kEnd = "\x1b[?2026l";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

std::shared_ptr<terminal::TerminalPatchStreamLock> stream_with_viewers(int viewers) {
  auto stream = terminal::create_terminal_patch_stream("t1");
  auto guard = stream->lock();
  for (int i = 0; i < viewers; ++i)
    terminal::set_viewer_cursor(**guard, "viewer-" + std::to_string(i), std::nullopt);
  return stream;
}

TEST(SynchronizedOutputSplit, WatchedBatchIsCutAfterTheLastFinishedUpdate) {
  const std::string head = "A" + std::string(kEnd);
  const std::string tail = "B" + std::string(kBegin) + "C";
  auto watched = stream_with_viewers(1);
  terminal::SynchronizedOutputScanner scanner;
  std::vector<std::uint8_t> batch = bytes(head + tail);
  bool stop = true;
  const std::optional<DeferredOutput> rest =
      split_synchronized_output(scanner, batch, stop, *watched);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(text(batch), head);
  EXPECT_FALSE(stop);
  EXPECT_EQ(text(rest->bytes), tail);
  EXPECT_TRUE(rest->stop);

  // Unwatched, the same batch goes through whole.
  auto unwatched = stream_with_viewers(0);
  terminal::SynchronizedOutputScanner fresh;
  batch = bytes(head + tail);
  stop = true;
  EXPECT_FALSE(split_synchronized_output(fresh, batch, stop, *unwatched).has_value());
  EXPECT_EQ(text(batch), head + tail);
  EXPECT_TRUE(stop);
}

TEST(SynchronizedOutputSplit, SplitRuleTable) {
  const struct {
    std::string_view name;
    std::string batch;
    std::optional<std::size_t> cut;
  } cases[] = {
      {"no update opened after the end", std::string(kBegin) + "A" + std::string(kEnd) + "B",
       std::nullopt},
      {"two finished updates and an open one",
       std::string(kBegin) + "1" + std::string(kEnd) + std::string(kBegin) + "2" +
           std::string(kEnd) + "x" + std::string(kBegin) + "3",
       2 * kBegin.size() + 2 * kEnd.size() + 2},
      {"end at the very end", std::string(kBegin) + "A" + std::string(kEnd), std::nullopt},
      {"no sequence at all", "plain text", std::nullopt},
  };
  auto watched = stream_with_viewers(2);
  for (const auto& c : cases) {
    terminal::SynchronizedOutputScanner scanner;
    std::vector<std::uint8_t> batch = bytes(c.batch);
    bool stop = false;
    const auto rest = split_synchronized_output(scanner, batch, stop, *watched);
    EXPECT_EQ(rest.has_value(), c.cut.has_value()) << c.name;
    EXPECT_EQ(batch.size(), c.cut.value_or(c.batch.size())) << c.name;
  }
}

TEST(SynchronizedOutputSplit, PoisonedStreamMeansNoSplit) {
  auto stream = stream_with_viewers(1);
  {
    auto guard = stream->lock();
    guard->poison();
  }
  terminal::SynchronizedOutputScanner scanner;
  std::vector<std::uint8_t> batch = bytes("A" + std::string(kEnd) + "B" + std::string(kBegin));
  bool stop = false;
  EXPECT_FALSE(split_synchronized_output(scanner, batch, stop, *stream).has_value());
}

}  // namespace
}  // namespace plax
