#include "process/instance/query_replies/terminal_query_replies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "process/instance/feed_output_batch.hpp"
#include "process/instance/run/output_collection.hpp"
#include "process/instance/run/output_events_listener.hpp"
#include "process/instance/run/run_fixture.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;
using terminal::TerminalEvent;

struct EventList final : terminal::TerminalEventSink {
  std::vector<TerminalEvent> events;
  void deliver_event(TerminalEvent event) override { events.push_back(std::move(event)); }
};

/// The answers the terminal model's questions in `bytes` get, fed on a fresh 80 x 24 screen
/// with `dark` as the colour scheme.
std::string replies_to(std::string_view bytes, bool dark = true) {
  auto handle = new_process_instance_handle(test::shell_config("true"));
  auto instance = handle->lock_ignoring_poison();
  EventList asked;
  FeedBatchContext feed;
  feed.bytes = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  {
    auto output = instance->output->lock_ignoring_poison();
    (void)feed_output_batch(feed, *output, &asked);
  }
  return encode_terminal_query_replies(collect_terminal_queries(std::move(asked.events), dark));
}

TEST(TerminalQueryReplies, EachQuestionGetsItsFixedAnswer) {
  struct Case {
    std::string_view asked;
    bool dark;
    std::string_view answer;
  };
  const Case cases[] = {
      {"\x1b[6n", true, "\x1b[1;1R"},
      {"ab\r\n\x1b[3Cx\x1b[6n", true, "\x1b[2;5R"},
      {"\x1b[>c", true, "\x1b[>41;1;0c"},
      {"\x1b[c", true, "\x1b[?64;1;2;6;22c"},
      {"\x1b[0c", true, "\x1b[?64;1;2;6;22c"},
      {"\x1b[?u", true, "\x1b[?0u"},
      {"\x1b[?2026$p", true, "\x1b[?2026;2$y"},
      {"\x1b[?1049$p", true, "\x1b[?1049;0$y"},
      {"\x1b[?25l\x1b[?25$p", true, "\x1b[?25;1$y"},
      {"\x1b[?1005$p", true, "\x1b[?1005;4$y"},
      {"\x1b[?67$p", true, "\x1b[?67;4$y"},
      {"\x1b[?2031$p", true, "\x1b[?2031;2$y"},
      {"\x1b[?2031h\x1b[?2031$p", true, "\x1b[?2031;1$y"},
      {"\x1b[?996n", true, "\x1b[?997;1n"},
      {"\x1b[?996n", false, "\x1b[?997;2n"},
      {"\x1b[14t", true, "\x1b[4;384;640t"},
      {"\x1b]11;?\x07", true, "\x1b]11;rgb:1818/1919/1b1b\x07"},
      {"\x1b]11;?\x1b\\", false, "\x1b]11;rgb:ffff/ffff/ffff\x1b\\"},
      {"\x1b]10;?\x1b\\", true, "\x1b]10;rgb:c8c8/c5c5/c0c0\x1b\\"},
      {"\x1b]4;1;?\x07", false, "\x1b]4;1;rgb:c5c5/3030/3030\x07"},
      {"\x1b]4;15;?\x1b\\", true, "\x1b]4;15;rgb:d8d8/d5d5/cfcf\x1b\\"},
      {"\x1b]4;16;?\x07", true, ""},
      {"\x1b]99;i=abc:p=?;\x1b\\", true, "\x1b]99;i=abc:p=?;o=always:p=title,body\x1b\\"},
      {"\x1b]7501;?\x07", true, "\x1b]7501;?\x07"},
      {"\x1b]7501;?\x1b\\", true, "\x1b]7501;?\x1b\\"},
      // Primary device-attribute answers come after all others.
      {"\x1b[c\x1b[>c", true, "\x1b[>41;1;0c\x1b[?64;1;2;6;22c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replies_to(c.asked, c.dark), c.answer) << testing::PrintToString(c.asked);
  }
}

TEST(TerminalQueryReplies, PositionsAndSizesAtTheirLimitsDoNotWrap) {
  EXPECT_EQ(encode_terminal_query_reply(
                TerminalEvent{TerminalEvent::CursorPositionReport{65535, 65534}}, true),
            "\x1b[65535;65535R");
  EXPECT_EQ(encode_terminal_query_reply(
                TerminalEvent{TerminalEvent::TextAreaSizeReport{65535, 65535}}, true),
            "\x1b[4;1048560;524280t");
}

TEST(TerminalQueryReplies, ABatchAnswersAtMostSixtyFourQuestionsAndRecordsTheRest) {
  std::string asked;
  for (int i = 0; i < 70; ++i) asked += "\x1b[6n";
  const std::string replies = replies_to(asked);
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += "\x1b[1;1R";
  EXPECT_EQ(replies, expected);

  EventList events;
  for (int i = 0; i < 70; ++i) {
    events.deliver_event(TerminalEvent{TerminalEvent::PrimaryAttributesRequest{}});
  }
  const auto sink = collect_terminal_queries(std::move(events.events), true);
  EXPECT_TRUE(sink.overflowed());
  EXPECT_EQ(sink.primary_attributes_requests(), 64U);
}

TEST(TerminalQueryReplies, ClipboardWritesAreKeptApartAndNeverAnswered) {
  EventList asked;
  asked.deliver_event(TerminalEvent{TerminalEvent::ClipboardWrite{"hi"}});
  asked.deliver_event(TerminalEvent{TerminalEvent::CursorPositionReport{0, 0}});
  auto sink = collect_terminal_queries(std::move(asked.events), true);
  EXPECT_EQ(encode_terminal_query_replies(sink), "\x1b[1;1R");
  EXPECT_EQ(sink.take_clipboard_writes(), std::vector<std::string>{"hi"});
}

/// Runs `script` in /bin/sh with the output collected through the events listener, and
/// gives back the screen once the run has ended.
std::string screen_after(const std::string& script, bool with_writer = true) {
  auto handle = test::start_instance(test::shell_config(script));
  std::shared_ptr<OutputCollection> collection;
  {
    auto instance = handle->lock_ignoring_poison();
    // The normal start, or, without a writer, the same listener with nobody to answer.
    auto started =
        with_writer
            ? start_run_output(*instance)
            : start_output_collection(
                  *instance, {.listener = std::make_shared<OutputEventsListener>(
                                  output_event_process(*instance), OutputEventLinks{}, nullptr,
                                  nullptr, nullptr, std::chrono::steady_clock::now())});
    EXPECT_TRUE(started.has_value());
    if (!started) return {};
    collection = *started;
  }
  collection->start();
  EXPECT_TRUE(collection->wait_until_finished(30s));
  return test::screen_text(handle);
}

/// A shell that asks its terminal and reads `count` bytes of answer (giving up after
/// `silence` tenths of a second without input), then shows them with ESC as E and BEL as B.
std::string asking_script(std::string_view question, std::size_t count, int silence = 50) {
  return "stty -echo -icanon min 0 time " + std::to_string(silence) + "; printf '" +
         std::string(question) + "'; answer=$(dd bs=1 count=" + std::to_string(count) +
         " 2>/dev/null); printf '\\r\\033[Kgot:%s\\n' \"$answer\" | tr '\\033\\007' 'EB'";
}

TEST(TerminalQueryRepliesPty, AShellReadsTheAnswersToItsQuestionsFromItsInput) {
  const std::string answers = "\x1b[1;1R\x1b]11;rgb:1818/1919/1b1b\x07\x1b[?64;1;2;6;22c";
  const std::string screen =
      screen_after(asking_script("\\033[6n\\033[c\\033]11;?\\007", answers.size()));
  EXPECT_NE(screen.find("got:E[1;1RE]11;rgb:1818/1919/1b1bBE[?64;1;2;6;22c\n"), std::string::npos)
      << screen;
}

TEST(TerminalQueryRepliesPty, ARunWithoutAWriterGetsNoAnswers) {
  const std::string screen = screen_after(asking_script("\\033[6n", 6, 10), false);
  EXPECT_NE(screen.find("got:\n"), std::string::npos) << screen;
}

}  // namespace
}  // namespace plax
