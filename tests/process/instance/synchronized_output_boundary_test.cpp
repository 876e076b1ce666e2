#include "process/instance/synchronized_output_boundary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plax::terminal {
namespace {

constexpr std::string_view kBegin = "\x1b[?2026h";
constexpr std::string_view kEnd = "\x1b[?2026l";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

std::shared_ptr<PatchStreamLock> stream_with_viewers(int viewers) {
  auto stream = make_patch_stream("t1");
  auto guard = stream->lock();
  for (int i = 0; i < viewers; ++i) attach_viewer(**guard, "viewer-" + std::to_string(i));
  return stream;
}

TEST(SynchronizedOutputTest, RecognisesOnlyPrivateMode2026WithoutSubParameters) {
  const struct {
    std::string_view sequence;
    bool ends;
    bool opens;
  } cases[] = {
      {"\x1b[?2026l", true, false},    {"\x1b[?1049;2026h", false, true},
      {"\x1b[2026h", false, false},    {"\x1b[?2026:1h", false, false},
      {"\x1b[?2026;25l", true, false}, {"\x1b[?20260l", false, false},
      {"\x1b[>2026l", false, false},   {"\x1b[?2026$l", false, false},
  };
  for (const auto& c : cases) {
    SynchronizedOutputScanner scanner;
    const std::optional<std::size_t> cut = scanner.scan(bytes(c.sequence));
    EXPECT_EQ(cut.has_value(), c.ends) << testing::PrintToString(std::string(c.sequence));
    if (c.ends) {
      EXPECT_EQ(*cut, c.sequence.size());
    }
    EXPECT_EQ(scanner.update_open(), c.opens) << testing::PrintToString(std::string(c.sequence));
  }
}

TEST(SynchronizedOutputTest, WatchedBatchIsCutAfterTheLastFinishedUpdate) {
  const std::string head = "A" + std::string(kEnd);
  const std::string tail = "B" + std::string(kBegin) + "C";
  auto watched = stream_with_viewers(1);
  SynchronizedOutputScanner scanner;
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
  SynchronizedOutputScanner fresh;
  batch = bytes(head + tail);
  stop = true;
  EXPECT_FALSE(split_synchronized_output(fresh, batch, stop, *unwatched).has_value());
  EXPECT_EQ(text(batch), head + tail);
  EXPECT_TRUE(stop);
}

TEST(SynchronizedOutputTest, SplitRuleTable) {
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
    SynchronizedOutputScanner scanner;
    std::vector<std::uint8_t> batch = bytes(c.batch);
    bool stop = false;
    const auto rest = split_synchronized_output(scanner, batch, stop, *watched);
    EXPECT_EQ(rest.has_value(), c.cut.has_value()) << c.name;
    EXPECT_EQ(batch.size(), c.cut.value_or(c.batch.size())) << c.name;
  }
}

TEST(SynchronizedOutputTest, PoisonedStreamMeansNoSplit) {
  auto stream = stream_with_viewers(1);
  {
    auto guard = stream->lock();
    guard->poison();
  }
  SynchronizedOutputScanner scanner;
  std::vector<std::uint8_t> batch = bytes("A" + std::string(kEnd) + "B" + std::string(kBegin));
  bool stop = false;
  EXPECT_FALSE(split_synchronized_output(scanner, batch, stop, *stream).has_value());
}

// The same output arriving as two batches split at every offset: the cut of each batch
// lies just past the last end sequence completed in it, wherever the sequence started.
TEST(SynchronizedOutputTest, CutsAtEveryBatchBoundary) {
  // Colours, a cursor mode and a sequence with a control inside it sit among the updates.
  const std::string fixture = "ab\x1b[1;31m" + std::string(kBegin) + "frame 1\x1b[0m\r\n" +
                              "\x1b[?25l\x1b[38;2;1;2;3m" + std::string(kEnd) + "\x1b]0;t\x07" +
                              std::string(kBegin) + "frame 2\x1b[3\r2m" + std::string(kEnd) +
                              "tail\x1b[?25h" + std::string(kBegin) + "open";
  std::vector<std::size_t> end_offsets;  // just past each end sequence
  for (std::size_t at = fixture.find(kEnd); at != std::string::npos;
       at = fixture.find(kEnd, at + 1)) {
    end_offsets.push_back(at + kEnd.size());
  }
  ASSERT_EQ(end_offsets.size(), 2u);

  for (std::size_t split = 0; split <= fixture.size(); ++split) {
    SynchronizedOutputScanner scanner;
    const std::optional<std::size_t> first =
        scanner.scan(bytes(std::string_view(fixture).substr(0, split)));
    const std::optional<std::size_t> second =
        scanner.scan(bytes(std::string_view(fixture).substr(split)));

    std::optional<std::size_t> want_first;
    std::optional<std::size_t> want_second;
    for (std::size_t end : end_offsets) {
      if (end <= split) {
        want_first = end;
      } else {
        want_second = end - split;
      }
    }
    EXPECT_EQ(first, want_first) << "split at " << split;
    EXPECT_EQ(second, want_second) << "split at " << split;
    EXPECT_TRUE(scanner.update_open());
  }
}

}  // namespace
}  // namespace plax::terminal
