#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../grid_fixture.hpp"
#include "general_path_fixture.hpp"
#include "process/terminal/general/general_osc.hpp"
#include "process/terminal/terminal_event_collector.hpp"
#include "vt/base64.hpp"

namespace plax::terminal {
namespace {

using testing::check_row_invariants;
using testing::feed;
using testing::RecordingSink;

std::vector<TerminalEvent> events_of(std::string_view bytes) {
  TerminalGrid grid(4, 10);
  RecordingSink sink;
  feed(grid, bytes, &sink);
  return std::move(sink.events);
}

std::string link_of(const TerminalGrid& grid, std::size_t col) {
  const GridCell& cell = grid.active().row_at(0)->cells[col];
  return cell.link ? std::string(cell.link.uri()) : "-";
}

TEST(GeneralOscTest, HyperlinksSetAndClearThePenLink) {
  TerminalGrid grid(4, 10);
  const ParseStatistics s =
      feed(grid, "a" ESC "]8;;http://x/" ST "bc" ESC "]8;;" ST "d" ESC "]8;id=x;a;b" BEL "e");
  EXPECT_EQ(link_of(grid, 0), "-");
  EXPECT_EQ(link_of(grid, 1), "http://x/");
  EXPECT_EQ(link_of(grid, 2), "http://x/");
  EXPECT_EQ(link_of(grid, 3), "-");
  EXPECT_EQ(link_of(grid, 4), "a;b");
  EXPECT_EQ(s[FeedCounter::osc_sequences], 3u);
  EXPECT_EQ(s[FeedCounter::hyperlinks], 3u);
  EXPECT_EQ(check_row_invariants(grid.active()), "");

  // Two parameters only: no URI, so the link ends.
  feed(grid, ESC "]8;" ST "f");
  EXPECT_EQ(link_of(grid, 5), "-");
}

TEST(GeneralOscTest, ClipboardWritesAreDecodedStrictly) {
  const std::string hello = vt::encode_base64(std::string_view("h\xc3\xa9llo"));
  struct Case {
    std::string input;
    bool produces;
  };
  const std::vector<Case> cases = {
      {ESC "]52;;" + hello + ST, true},
      {ESC "]52;c;" + hello + BEL, true},
      {ESC "]52;pc;" + hello + ST, true},
      {ESC "]52;p;" + hello + ST, false},  // not the clipboard
      {ESC "]52;c;?" ST, false},           // reads are never answered
      {ESC "]52;c;aGk" ST, false},         // bad length
      {ESC "]52;c;aR==" ST, false},        // non-canonical padding bits
      {ESC "]52;c;aG!p" ST, false},        // outside the alphabet
      {ESC "]52;c;" + vt::encode_base64(std::string_view("\xff\xfe")) + ST, false},
      {ESC "]52;c;" + hello + ";x" ST, false},  // four parameters
      {ESC "]52;c" ST, false},
  };
  for (const Case& c : cases) {
    const std::vector<TerminalEvent> events = events_of(c.input);
    ASSERT_EQ(events.size(), c.produces ? 1u : 0u) << c.input.substr(1);
    if (c.produces) {
      EXPECT_EQ(std::get<TerminalEvent::ClipboardWrite>(events[0].payload).text, "h\xc3\xa9llo");
    }
  }
  const std::vector<TerminalEvent> empty = events_of(ESC "]52;c;" ST);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(std::get<TerminalEvent::ClipboardWrite>(empty[0].payload).text, "");
}

TEST(GeneralOscTest, ClipboardWritesAreCappedAtOneMebibyte) {
  const std::string largest = vt::encode_base64(std::string(kClipboardTextLimit, 'a'));
  ASSERT_EQ(largest.size(), kClipboardBase64Limit - 1);
  std::vector<TerminalEvent> events = events_of(ESC "]52;c;" + largest + ST);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<TerminalEvent::ClipboardWrite>(events[0].payload).text.size(),
            kClipboardTextLimit);

  // One byte more decodes to more than the cap and is refused.
  const std::string over = vt::encode_base64(std::string(kClipboardTextLimit + 1, 'a'));
  EXPECT_TRUE(events_of(ESC "]52;c;" + over + ST).empty());
  EXPECT_FALSE(decode_clipboard_write("c", over).has_value());

  // Far beyond the cap the parser drops the string unread; it still counts as an OSC.
  TerminalGrid grid(4, 10);
  RecordingSink sink;
  const ParseStatistics s =
      feed(grid, "a" ESC "]52;c;" + std::string(3'000'000, 'A') + ST "b", &sink);
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(s[FeedCounter::osc_sequences], 1u);
  EXPECT_EQ(grid.active().cursor_col, 2);
}

TEST(GeneralOscTest, ColourQueries) {
  struct Case {
    const char* input;
    int selector;  // -1: no event
    int index;
    bool bell;
  };
  const std::vector<Case> cases = {
      {ESC "]4;12;?" ST, 4, 12, false},        {ESC "]4;+12;?" BEL, 4, 12, true},
      {ESC "]4;255;?" ST, 4, 255, false},      {ESC "]4;300;?" ST, -1, 0, false},
      {ESC "]4;-1;?" ST, -1, 0, false},        {ESC "]4;+;?" ST, -1, 0, false},
      {ESC "]4;;?" ST, -1, 0, false},          {ESC "]4;1x;?" ST, -1, 0, false},
      {ESC "]4;1;rgb:0/0/0" ST, -1, 0, false}, {ESC "]10;?" BEL, 10, 0, true},
      {ESC "]10;?" ST, 10, 0, false},          {ESC "]11;?" ST, 11, 0, false},
      {ESC "]11;?;x" ST, -1, 0, false},        {ESC "]12;?" ST, -1, 0, false},
  };
  for (const Case& c : cases) {
    const std::vector<TerminalEvent> events = events_of(c.input);
    if (c.selector < 0) {
      EXPECT_TRUE(events.empty()) << c.input + 1;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.input + 1;
    const auto& q = std::get<TerminalEvent::ColorQuery>(events[0].payload);
    EXPECT_EQ(q.selector, c.selector) << c.input + 1;
    EXPECT_EQ(q.has_index, c.selector == 4) << c.input + 1;
    EXPECT_EQ(q.index, c.index) << c.input + 1;
    EXPECT_EQ(q.bell_terminated, c.bell) << c.input + 1;
  }
}

TEST(GeneralOscTest, NotificationQueriesNeedAnIdAndOneQuestion) {
  const std::vector<TerminalEvent> asked = events_of(ESC "]99;i=abc:p=?;" ST);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(std::get<TerminalEvent::NotificationQuery>(asked[0].payload).id, "abc");
  EXPECT_EQ(events_of(ESC "]99;p=?:i=a-b_c;" ST).size(), 1u);
  const std::string id64(64, 'x');
  EXPECT_EQ(events_of(ESC "]99;i=" + id64 + ":p=?;" ST).size(), 1u);

  for (const std::string& bad :
       {std::string(ESC "]99;i=abc;" ST), std::string(ESC "]99;p=?;" ST),
        std::string(ESC "]99;i=abc:p=?:p=?;" ST), std::string(ESC "]99;i=a:i=b:p=?;" ST),
        std::string(ESC "]99;i=:p=?;" ST), std::string(ESC "]99;i=a\\b:p=?;" BEL),
        std::string(ESC "]99;i=a b:p=?;" ST), std::string(ESC "]99;i=abc:p=?:d=0;" ST),
        std::string(ESC "]99;i=abc:p=?:;" ST), std::string(ESC "]99;i=abc:p=?;body" ST),
        std::string(ESC "]99;i=abc:p=?" ST), std::string(ESC "]99;i=" + id64 + "y:p=?;" ST),
        std::string(ESC "]99;i=abc:p=?\xff;" ST)}) {
    EXPECT_TRUE(events_of(bad).empty()) << bad.substr(1);
  }
}

TEST(GeneralOscTest, TitlesAndNotificationsAreLeftToTheNotificationParser) {
  TerminalGrid grid(4, 10);
  RecordingSink sink;
  const ParseStatistics s = feed(grid,
                                 "ab" ESC "]0;title" BEL ESC "]2;t" ST ESC "]7;file:///x" ST ESC
                                 "]9;hi" ST ESC "]777;notify;a;b" ST "cd",
                                 &sink);
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(s[FeedCounter::osc_sequences], 5u);
  EXPECT_EQ(s[FeedCounter::print_runs], 2u);
  EXPECT_EQ(testing::dump_rows(grid.active()).substr(0, 12), "|abcd......|");
}

TEST(TerminalEventCollectorTest, KeepsAtMostSixtyFourAnswersPerChunk) {
  TerminalEventCollector collector(false);
  for (int i = 0; i < 3; ++i) {
    collector.deliver_event(TerminalEvent{TerminalEvent::PrimaryAttributesRequest{}});
  }
  for (int i = 0; i < 70; ++i) {
    collector.deliver_event(TerminalEvent{TerminalEvent::ColorSchemeReport{}});
    collector.deliver_event(TerminalEvent{TerminalEvent::ClipboardWrite{"t"}});
  }
  EXPECT_EQ(collector.primary_attributes_requests(), 3u);
  ASSERT_EQ(collector.entries().size(), 61u);
  EXPECT_FALSE(collector.entries()[0].dark_color_scheme);
  EXPECT_TRUE(collector.overflowed());
  EXPECT_EQ(collector.clipboard_writes().size(), TerminalEventCollector::kMaxClipboardWrites);
  EXPECT_TRUE(collector.clipboard_writes_overflowed());

  // Beyond the bound, attribute requests are not counted either.
  collector.deliver_event(TerminalEvent{TerminalEvent::PrimaryAttributesRequest{}});
  EXPECT_EQ(collector.primary_attributes_requests(), 3u);

  EXPECT_EQ(collector.take_entries().size(), 61u);
  EXPECT_FALSE(collector.overflowed());
  EXPECT_EQ(collector.primary_attributes_requests(), 0u);
}

TEST(TerminalEventCollectorTest, KeepsOnlyColourQueriesWithAFixedAnswer) {
  TerminalEventCollector collector;
  TerminalGrid grid(4, 10);
  feed(grid,
       ESC "]4;15;?" ST ESC "]4;16;?" ST ESC "]10;?" ST ESC "]11;?" BEL ESC "[?996n" ESC
           "]99;i=n:p=?;" ST,
       &collector);
  ASSERT_EQ(collector.entries().size(), 5u);
  EXPECT_EQ(std::get<TerminalEvent::ColorQuery>(collector.entries()[0].event.payload).index, 15);
  EXPECT_EQ(std::get<TerminalEvent::ColorQuery>(collector.entries()[1].event.payload).selector, 10);
  EXPECT_TRUE(collector.entries()[3].dark_color_scheme);
  EXPECT_FALSE(collector.overflowed());
}

}  // namespace
}  // namespace plax::terminal
