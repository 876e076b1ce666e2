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
