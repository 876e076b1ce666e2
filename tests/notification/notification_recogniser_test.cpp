#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "notification/terminal_notification_parser.hpp"
#include "process/instance/notification_run.hpp"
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
      {"title_decoration", "\x1b]0;\xe2\x9c\xb3\xef\xb8\x8f * Fixing tests  \x07",
       "bells=0 title0=Fixing tests ring="},
      {"title_braille_spinner", "\x1b]0;\xe2\xa0\x8b ~/src (main)\x07",
       "bells=0 title0=~/src (main) ring="},
      {"title_shell_program_resets", "\x1b]2;C:\\Windows\\System32\\CMD.EXE\x07",
       "bells=0 title2= ring="},
      {"title_only_decoration_resets", "\x1b]2;  >>> \x07", "bells=0 title2= ring="},
      {"title_without_payload_bel_resets", "\x1b]0\x07z", "bells=0 title0= ring=z"},
      {"title_without_payload_st_is_nothing", "\x1b]0\x1b\\z", "bells=0 ring=z"},
      {"cwd_bel", "\x1b]7;file://host/home/me\x07", "bells=0 cwd=/home/me ring="},
      {"cwd_st", "\x1b]7;file://host/C:/My%20Dir\x1b\\", "bells=0 cwd=/C:/My Dir ring="},
      {"cwd_without_path", "\x1b]7;file://host\x07", "bells=0 ring="},
      {"cwd_bad_escape", "\x1b]7;file:///a%2\x07", "bells=0 ring="},
      {"cwd_scheme_is_case_sensitive", "\x1b]7;FILE:///a\x07\x1b]7;/plain\x07", "bells=0 ring="},
      {"osc9_bel", "\x1b]9;Build finished\x07", "bells=0 note9=|Build finished ring="},
      {"osc9_st", "\x1b]9;Build finished\x1b\\", "bells=0 note9=|Build finished ring="},
      {"osc9_progress_is_no_notification", "\x1b]9;4;1;50\x07", "bells=0 ring="},
      {"osc9_leading_zeros", "\x1b]009; keep  spaces \x07", "bells=0 note9=| keep  spaces  ring="},
      {"osc777_bel", "\x1b]777;notify;Done;tests; all green\x07",
       "bells=0 note777=Done|tests; all green ring="},
      {"osc777_keyword_alone", "\x1b]777;notify\x07", "bells=0 note777=Notification| ring="},
      {"osc777_keyword_with_space", "\x1b]777;notify ;Done;x\x07", "bells=0 ring="},
      {"osc777_other_command", "\x1b]777;preexec;Done\x07", "bells=0 ring="},
      {"osc99_bel", "\x1b]99;i=1;Hello\x07", "bells=0 note99=Hello| ring="},
      {"osc99_parts", "\x1b]99;i=1:d=0;Hello\x1b\\\x1b]99;i=1:p=body;World\x1b\\",
       "bells=0 note99=Hello|World ring="},
      {"osc99_parts_replace", "\x1b]99;i=1:d=0;A\x07\x1b]99;i=1:d=0;B\x07\x1b]99;i=1\x07",
       "bells=0 note99=B| ring="},
      {"osc99_empty_part_replaces", "\x1b]99;i=1:d=0;A\x07\x1b]99;i=1:d=0;B\x07\x1b]99;i=1;\x07",
       "bells=0 ring="},
      {"osc99_query", "\x1b]99;i=1:p=?;\x07", "bells=0 ring="},
      {"osc99_without_id", "\x1b]99;;Title\x07\x1b]99;p=body;Body\x07\x1b]99;d=0;Never\x07",
       "bells=0 note99=Title| note99=|Body ring="},
      {"osc99_base64", "\x1b]99;e=1;SGk=\x07\x1b]99;e=1;!!!!\x07", "bells=0 note99=Hi| ring="},
      {"sgr_skipped", "\x1b[1;38;2;1;2;3mred\x1b[0m plain\x1b[m", "bells=0 ring=red plain"},
      {"csi_and_esc_skipped",
       "\x1b[2J\x1b[?25l\x1b(Bx\x1b"
       "7y",
       "bells=0 ring=xy"},
      {"controls_not_text", "a\r\nb\tc\x7f", "bells=0 ring=abc"},
      {"utf8_text", "gr\xc3\xbc\xc3\x9f \xc2\xa0!", "bells=0 ring=gr\xc3\xbc\xc3\x9f \xc2\xa0!"},
      {"c1_osc_in_utf8_form",
       "\xc2\x9d"
       "0;t\x07",
       "bells=1 ring=0;t"},
      {"c1_lead_before_controls", "\xc2\x07\xc2\x1b[m\xc2\n", "bells=1 ring=\xc2\xc2\xc2"},
      {"other_osc_ignored", "\x1b]52;c;aGk=\x07\x1b]8;;http://x\x1b\\x", "bells=0 ring=x"},
      {"long_osc_number_ignored", "\x1b]000000009;no\x07", "bells=0 ring="},
      {"dcs_consumed", "\x1bPq#0;2;0\x1b\\after", "bells=0 ring=after"},
      {"bel_ends_a_string", "\x1bPq\x07z", "bells=0 ring=z"},
      {"apc_consumed", "\x1b_Gf=1;AAAA\x1b\\x", "bells=0 ring=x"},
      {"sos_is_no_string", "\x1bXab", "bells=0 ring=ab"},
      {"can_is_payload",
       "\x1b]0;half\x18"
       "after\x07",
       "bells=0 title0=halfafter ring="},
      {"esc_without_backslash_drops_the_osc", "\x1b]2;t\x1b[0mz", "bells=0 ring=0mz"},
      {"bel_inside_csi", "\x1b[1\x07m", "bells=0 ring="},
      {"bel_after_escape", "\x1b\x07x", "bells=0 ring=x"},
      {"controls_in_title_dropped",
       "\x1b]2;a\tb\x01"
       "c\x07",
       "bells=0 title2=abc ring="},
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
  EXPECT_EQ(parser.state(), RecogniserState::osc_title);
  parser.parse_raw("tle\x1b");
  EXPECT_EQ(parser.state(), RecogniserState::osc_title_esc);
  parser.parse_raw("\\");
  EXPECT_FALSE(parser.is_inside_sequence());
  EXPECT_EQ(parser.window_title(), "title");
  parser.parse_raw("\x1b[31");
  EXPECT_EQ(parser.state(), RecogniserState::csi);
  parser.parse_raw("m\xc2");
  EXPECT_EQ(parser.state(), RecogniserState::c1_lead);
  parser.parse_raw("\xa9");
  EXPECT_EQ(parser.state(), RecogniserState::ground);
}

TEST(NotificationRecogniserTest, APayloadOverItsBoundDropsTheSequence) {
  for (const std::size_t length : {std::size_t{8192}, std::size_t{8193}}) {
    const std::string body = "x" + std::string(length - 1, '1');
    TerminalNotificationParser raw;
    raw.parse_raw("\x1b]9;" + body + "\x07" + "after");
    EXPECT_EQ(raw.results().notifications.size(), length == 8192 ? 1u : 0u) << length;
    EXPECT_EQ(raw.text_ring().text(), "after");

    TerminalNotificationParser observed;
    observed.observe_notification_osc(9, body);
    EXPECT_EQ(observed.results().notifications, raw.results().notifications) << length;
  }
}

TEST(NotificationRecogniserTest, AnOversizedOsc99PartDropsItsPendingNotification) {
  TerminalNotificationParser parser;
  parser.parse_raw("\x1b]99;i=7:d=0;Hello\x07\x1b]99;i=8:d=0;Other\x07");
  EXPECT_EQ(parser.pending_notifications(), 2u);
  parser.parse_raw("\x1b]99;i=7:p=body;" + std::string(9000, 'w') + "\x07");
  EXPECT_EQ(parser.pending_notifications(), 1u);
  parser.parse_raw("\x1b]99;i=7:p=body;World\x07");
  ASSERT_EQ(parser.results().notifications.size(), 1u);
  EXPECT_EQ(parser.results().notifications[0].title, "");
  EXPECT_EQ(parser.results().notifications[0].body, "World");
}

TEST(NotificationRecogniserTest, PendingOsc99NotificationsArePrunedByAgeAndCount) {
  using namespace std::chrono_literals;
  TerminalNotificationParser parser;
  const auto t0 = TerminalNotificationParser::Clock::now();
  for (int i = 0; i < 60; ++i) {
    parser.parse_raw("\x1b]99;i=n" + std::to_string(i) + ":d=0;Part\x07");
  }
  EXPECT_EQ(parser.pending_notifications(), 60u);
  // Pruning waits for 64 KiB of output.
  parser.begin_chunk(65535, t0);
  EXPECT_EQ(parser.pending_notifications(), 60u);
  parser.begin_chunk(1, t0);
  EXPECT_EQ(parser.pending_notifications(), 50u);
  parser.begin_chunk(65536, t0 + 59s);
  EXPECT_EQ(parser.pending_notifications(), 50u);
  parser.begin_chunk(65536, t0 + 61s);
  EXPECT_EQ(parser.pending_notifications(), 0u);
}

TEST(NotificationRecogniserTest, EveryBatchOfAProcessCountsTowardsPruning) {
  ProcessNotificationParser process;
  std::string parts;
  for (int i = 0; i < 60; ++i) parts += "\x1b]99;i=p" + std::to_string(i) + ":d=0;Part\x07";
  const auto feed = [&](std::string_view batch) {
    return finish_notification_run(begin_notification_run(
        process, std::span(reinterpret_cast<const std::uint8_t*>(batch.data()), batch.size()),
        false));
  };
  feed(parts);
  EXPECT_EQ(process.parser.pending_notifications(), 60u);
  feed(std::string(65536, 'x'));
  EXPECT_EQ(process.parser.pending_notifications(), 50u);
}

TEST(NotificationRecogniserTest, TitlesAreCutAtACharacterBoundary) {
  TerminalNotificationParser parser;
  // "é" is two bytes: 255 bytes of "a" leave room for one byte only.
  parser.parse_raw("\x1b]2;" + std::string(255, 'a') +
                   std::string(20, 'x').replace(0, 2, "\xc3\xa9") + "\x07");
  EXPECT_EQ(parser.results().title->title, std::string(255, 'a'));
  parser.parse_raw("\x1b]2;" + std::string(300, 'b') + "\x07");
  EXPECT_EQ(parser.results().title->title, std::string(256, 'b'));
}

TEST(NotificationRecogniserTest, VisibleTextIsCountedAndTheRingKeepsTheLast8192Bytes) {
  TerminalNotificationParser parser;
  std::string text;
  for (int i = 0; text.size() < 14000; ++i) text += std::to_string(i) + "\r\n";
  parser.parse_raw(text);
  std::string visible;
  for (char c : text) {
    if (c != '\r' && c != '\n') visible += c;
  }
  EXPECT_EQ(parser.text_ring().text(), std::string_view(visible).substr(visible.size() - 8192));
  EXPECT_EQ(parser.results().visible_bytes, visible.size());
  EXPECT_TRUE(parser.results().saw_non_whitespace);

  parser.take_results();
  parser.parse_raw("   \x1b]0;t\x07 ");
  EXPECT_EQ(parser.results().visible_bytes, 4u);
  EXPECT_FALSE(parser.results().saw_non_whitespace);
  parser.append_text_ring("\t \n");
  EXPECT_FALSE(parser.results().saw_non_whitespace);

  parser.set_capture_text(false);
  parser.parse_raw("more");
  EXPECT_EQ(parser.text_ring().text(), "");
  EXPECT_EQ(parser.results().visible_bytes, 11u);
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
