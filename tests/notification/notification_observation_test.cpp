#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "notification/notification_chunk.hpp"
#include "notification/terminal_notification_parser.hpp"
#include "process/terminal/grid/terminal_grid.hpp"
#include "process/terminal/output_feed.hpp"

namespace plax::notification {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Followed {
  std::vector<NotificationChunkReport> reports;
  NotificationResults results;  // all reports' results joined
  std::string ring;
  std::uint64_t structured_bytes = 0;
};

// Feeds the chunks through the terminal feed with the notification side observing each one.
Followed follow_through_feed(const std::vector<std::string>& chunks) {
  terminal::TerminalGrid grid(6, 60);
  TerminalNotificationParser parser;
  Followed out;
  for (const std::string& chunk : chunks) {
    NotificationChunk observed(parser, bytes_of(chunk));
    terminal::feed_output_chunk(grid, chunk, nullptr, false, false, &observed.observation());
    NotificationChunkReport report = observed.finish();
    out.structured_bytes += report.structured_bytes;
    out.results.bells += report.results.bells;
    if (report.results.title) out.results.title = report.results.title;
    out.results.title_changes += report.results.title_changes;
    if (report.results.working_directory) {
      out.results.working_directory = report.results.working_directory;
    }
    out.results.working_directory_changes += report.results.working_directory_changes;
    out.results.visible_bytes += report.results.visible_bytes;
    out.results.saw_non_whitespace |= report.results.saw_non_whitespace;
    for (const TerminalNotification& n : report.results.notifications) {
      out.results.notifications.push_back(n);
    }
    out.reports.push_back(std::move(report));
  }
  out.ring = std::string(parser.text_ring().text());
  return out;
}

TEST(NotificationObservationTest, DirectIngestObservationsMatchARawParse) {
  const std::vector<std::vector<std::string>> scripts = {
      {"\x1b]0;build\x07\x1b[1;32mok\x1b[0m done\r\nnext line\r\n"
       "\x1b]9;finished\x1b\\\x1b]777;notify;Job;all done\x07\x1b]7;file:///tmp/work\x07"
       "caf\xc3\xa9 \x07 tail\r\n\x1b]99;i=n1;Ready\x1b\\\x1b[2K\x1b[1;1Hprompt$ "},
      // An OSC and a CSI cut by the chunk boundary.
      {"line one\r\n\x1b]2;par", "tial title\x07 more\x1b[3", "1mred\x1b[0m\r\n\x07"},
      {"\x1b]99;i=a:d=0;Deploy\x07", "\x1b]99;i=a:p=body;done\x07\x1b]1;icon\x1b\\"},
  };
  for (const auto& chunks : scripts) {
    const Followed followed = follow_through_feed(chunks);

    TerminalNotificationParser raw;
    std::string all;
    for (const std::string& chunk : chunks) all += chunk;
    raw.parse_raw(all);

    EXPECT_EQ(followed.results, raw.results()) << all;
    EXPECT_EQ(followed.ring, raw.text_ring().text()) << all;
    EXPECT_GT(followed.structured_bytes, 0U) << "the direct path described nothing: " << all;
  }
}

// Random mixes of what programs write, cut into random chunks: whatever direct ingest
// described to the observation, the parser ends exactly as a raw parse of the same bytes.
TEST(NotificationObservationTest, RandomOutputInRandomChunksMatchesARawParse) {
  const std::vector<std::string> pieces = {
      "text ",
      "caf\xc3\xa9",
      "\xe6\x97\xa5",
      "\r\n",
      "\x07",
      "\x1b[1;31m",
      "\x1b[0m",
      "\x1b[5;3H",
      "\x1b[2K",
      "\x1b(0q",
      "\x1b(B",
      "\x1b[?25l",
      "\x1b]0;title\x07",
      "\x1b]2;win\x1b\\",
      "\x1b]1;icon\x07",
      "\x1b]2;a\x18"
      "b\x07",
      "\x1b]7;file:///tmp/w\x07",
      "\x1b]9;done\x1b\\",
      "\x1b]777;notify;T;B\x07",
      "\x1b]99;i=q:d=0;part\x07",
      "\x1b]99;i=q;end\x07",
      "\x1b]8;;http://x\x1b\\",
      "\x1b]8;;\x07",
      "\x1bP1$r\x1b\\",
      "\x1b]52;c;aGk=\x07",
      "\x1b[6n",
      "\x1b",
  };
  std::mt19937 rng(9157);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<std::size_t> chunk_of(1, 40);
  for (int round = 0; round < 200; ++round) {
    std::string all;
    for (int i = 0; i < 60; ++i) all += pieces[pick(rng)];
    const std::size_t size = chunk_of(rng);
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < all.size(); at += size) chunks.push_back(all.substr(at, size));
    SCOPED_TRACE(::testing::PrintToString(all) + " in chunks of " + std::to_string(size));

    const Followed followed = follow_through_feed(chunks);
    TerminalNotificationParser raw;
    raw.parse_raw(all);
    ASSERT_EQ(followed.results, raw.results());
    ASSERT_EQ(followed.ring, raw.text_ring().text());
  }
}

TEST(NotificationObservationTest, ALongTitleThroughTheObservationIsDropped) {
  const std::string chunk = "\x1b]2;" + std::string(10000, 'T') + "\x07";
  terminal::TerminalGrid grid(6, 60);
  TerminalNotificationParser parser;
  NotificationChunk observed(parser, bytes_of(chunk));
  terminal::feed_output_chunk(grid, chunk, nullptr, false, false, &observed.observation());
  const NotificationChunkReport report = observed.finish();
  EXPECT_EQ(report.structured_bytes, chunk.size());
  EXPECT_FALSE(report.results.title);
  EXPECT_EQ(parser.window_title(), "");
}

TEST(NotificationObservationTest, ParsingUpToAnOffsetMovesSeen) {
  const std::string chunk =
      "ab\x07"
      "cd";
  TerminalNotificationParser parser;
  NotificationChunk observed(parser, bytes_of(chunk));
  parse_terminal_notification(observed.observation(), 3);
  EXPECT_EQ(observed.observation().seen(), 3U);
  EXPECT_EQ(parser.results().bells, 1U);
  EXPECT_EQ(parser.text_ring().text(), "ab");
  parse_terminal_notification(observed.observation(), 3);
  EXPECT_EQ(parser.text_ring().text(), "ab");
  const NotificationChunkReport report = observed.finish();
  EXPECT_EQ(parser.text_ring().text(), "abcd");
  EXPECT_EQ(report.results.bells, 1U);
  EXPECT_EQ(report.structured_bytes, 0U);
}

}  // namespace
}  // namespace plax::notification
