#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "notification/terminal_notification_parser.hpp"
#include "process/terminal/grid/grid_invariant.hpp"

namespace plax::notification {
namespace {

// A compact picture of everything the parser found, so that a table row reads as one line.
std::string summary(const TerminalNotificationParser& parser) {
  const NotificationResults& r = parser.results();
  std::string out = "bells=" + std::to_string(r.bells);
  if (r.title) {
    out += " title" + std::to_string(static_cast<int>(r.title->target)) + "=" + r.title->title;
  }
  if (r.working_directory) {
    out += " cwd=" + r.working_directory->path.value_or("?");
  }
  for (const TerminalNotification& n : r.notifications) {
    out += " note" + std::to_string(n.selector) + "=" + n.title + "|" + n.body;
  }
  out += " ring=" + std::string(parser.text_ring().text());
  return out;
}

struct Fixture {
  const char* name;
  std::string bytes;
  std::string expected;
};

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"bel",
       "a\x07"
       "b\x07",
       "bells=2 ring=ab"},
      {"title0_bel", "\x1b]0;build: ok\x07", "bells=0 title0=build: ok ring="},
      {"title0_st", "\x1b]0;build\x1b\\", "bells=0 title0=build ring="},
      {"title1_bel", "\x1b]1;icon\x07", "bells=0 title1=icon ring="},
      {"title2_st", "\x1b]2;a;b\x1b\\", "bells=0 title2=a;b ring="},
      {"cwd_bel", "\x1b]7;file://host/home/me\x07", "bells=0 cwd=/home/me ring="},
      {"cwd_st", "\x1b]7;file:///tmp/a%20b\x1b\\", "bells=0 cwd=/tmp/a b ring="},
      {"osc9_bel", "\x1b]9;build finished\x07", "bells=0 note9=|build finished ring="},
      {"osc9_st", "\x1b]9;done\x1b\\", "bells=0 note9=|done ring="},
      {"osc99_bel", "\x1b]99;i=1;Hello\x07", "bells=0 note99=Hello| ring="},
      {"osc99_st", "\x1b]99;i=1:d=0;Hi\x1b\\\x1b]99;i=1:p=body;there\x1b\\",
       "bells=0 note99=Hi|there ring="},
      {"osc777_bel", "\x1b]777;notify;Job;all done\x07", "bells=0 note777=Job|all done ring="},
      {"osc777_st", "\x1b]777;notify;Job;x;y\x1b\\", "bells=0 note777=Job|x;y ring="},
      {"sgr_skipped", "\x1b[1;38;2;1;2;3mred\x1b[0m plain\x1b[m", "bells=0 ring=red plain"},
      {"csi_and_esc_skipped",
       "\x1b[2J\x1b[?25l\x1b(Bx\x1b"
       "7y",
       "bells=0 ring=xy"},
      {"controls_not_text", "a\r\nb\tc\x7f", "bells=0 ring=abc"},
      {"utf8_text", "gr\xc3\xbc\xc3\x9f", "bells=0 ring=gr\xc3\xbc\xc3\x9f"},
      {"other_osc_ignored", "\x1b]52;c;aGk=\x07\x1b]8;;http://x\x1b\\x", "bells=0 ring=x"},
      {"non_canonical_selector", "\x1b]09;no\x07\x1b]0007;x\x07", "bells=0 ring="},
      {"osc_without_payload", "\x1b]0\x07z", "bells=0 ring=z"},
      {"dcs_consumed", "\x1bPq#0;2;0\x07\x1b\\after", "bells=0 ring=after"},
      {"apc_consumed", "\x1b_Gf=1;AAAA\x1b\\x", "bells=0 ring=x"},
      {"can_cancels_osc",
       "\x1b]0;half\x18"
       "after",
       "bells=0 ring=after"},
      {"esc_ends_osc", "\x1b]2;t\x1b[0mz", "bells=0 title2=t ring=z"},
      {"bel_inside_csi", "\x1b[1\x07m", "bells=1 ring="},
      {"controls_in_title_dropped",
       "\x1b]2;a\tb\x01"
       "c\x07",
       "bells=0 title2=abc ring="},
      {"osc9_progress_is_no_notification", "\x1b]9;4;1;50\x07", "bells=0 ring="},
  };
  return all;
}

TEST(NotificationRecogniserTest, FixturesGiveTheirResults) {
  for (const Fixture& f : fixtures()) {
    TerminalNotificationParser parser;
    parser.parse_raw(f.bytes);
    EXPECT_EQ(summary(parser), f.expected) << f.name;
    EXPECT_FALSE(parser.is_inside_sequence()) << f.name;
  }
}

TEST(NotificationRecogniserTest, ChunkBoundariesChangeNothing) {
  for (const Fixture& f : fixtures()) {
    TerminalNotificationParser whole;
    whole.parse_raw(f.bytes);
    TerminalNotificationParser bytewise;
    for (const char c : f.bytes) bytewise.parse_raw(std::string_view(&c, 1));
    EXPECT_EQ(bytewise.results(), whole.results()) << f.name;
    EXPECT_EQ(bytewise.text_ring().text(), whole.text_ring().text()) << f.name;
    for (std::size_t cut = 1; cut < f.bytes.size(); ++cut) {
      TerminalNotificationParser split;
      split.parse_raw(std::string_view(f.bytes).substr(0, cut));
      split.parse_raw(std::string_view(f.bytes).substr(cut));
      EXPECT_EQ(split.results(), whole.results()) << f.name << " cut " << cut;
    }
  }
}

TEST(NotificationRecogniserTest, InsideSequenceUntilItsEnd) {
  TerminalNotificationParser parser;
  parser.parse_raw("text\x1b]0;ti");
  EXPECT_TRUE(parser.is_inside_sequence());
  EXPECT_EQ(parser.state(), RecogniserState::osc_payload);
  parser.parse_raw("tle\x1b");
  EXPECT_TRUE(parser.is_inside_sequence());
  parser.parse_raw("\\");
  EXPECT_FALSE(parser.is_inside_sequence());
  EXPECT_EQ(parser.window_title(), "title");
  parser.parse_raw("\x1b[31");
  EXPECT_EQ(parser.state(), RecogniserState::csi);
  parser.parse_raw("m");
  EXPECT_EQ(parser.state(), RecogniserState::ground);
}

TEST(NotificationRecogniserTest, PayloadsAreKeptUpTo8192BytesAndFlaggedBeyond) {
  for (const std::size_t length : {std::size_t{8192}, std::size_t{10000}}) {
    const std::string title(length, 't');
    TerminalNotificationParser raw;
    raw.parse_raw("\x1b]2;" + title + "\x07" + "after");
    ASSERT_TRUE(raw.results().title.has_value());
    EXPECT_EQ(raw.results().title->title.size(), 8192U);
    EXPECT_EQ(raw.results().title->truncated, length > 8192);
    EXPECT_EQ(raw.text_ring().text(), "after");

    TerminalNotificationParser observed;
    observed.observe_notification_osc(2, title);
    EXPECT_EQ(observed.results(), raw.results());
  }
}

TEST(NotificationRecogniserTest, TruncationDoesNotLeaveHalfACharacter) {
  // 8191 ASCII bytes then a two-byte character: the bound falls inside it.
  const std::string body = std::string(8191, 'a') + "\xc3\xa9" + "rest";
  TerminalNotificationParser parser;
  parser.observe_notification_osc(9, body);
  ASSERT_EQ(parser.results().notifications.size(), 1U);
  EXPECT_EQ(parser.results().notifications[0].body, std::string(8191, 'a'));
  EXPECT_TRUE(parser.results().notifications[0].truncated);
}

TEST(NotificationRecogniserTest, NotificationsBeyondTheBoundAreCounted) {
  TerminalNotificationParser parser;
  for (std::size_t i = 0; i < NotificationResults::kMaxNotifications + 3; ++i) {
    parser.parse_raw("\x1b]9;n" + std::to_string(i) + "\x07");
  }
  EXPECT_EQ(parser.results().notifications.size(), NotificationResults::kMaxNotifications);
  EXPECT_EQ(parser.results().dropped_notifications, 3U);
  EXPECT_EQ(parser.take_results().notifications.back().body,
            "n" + std::to_string(NotificationResults::kMaxNotifications - 1));
  EXPECT_TRUE(parser.results().empty());
}

TEST(NotificationRecogniserTest, AnUnwatchedSelectorIsAnInternalError) {
  TerminalNotificationParser parser;
  EXPECT_THROW(parser.observe_notification_osc(52, "c;aGk="), terminal::GridInvariantError);
}

}  // namespace
}  // namespace plax::notification
