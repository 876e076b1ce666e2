#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "process/terminal/terminal_event_collector.hpp"

namespace plax::terminal {
namespace {

using Kind = TerminalEvent::Kind;

TerminalEvent cursor_position() { return {TerminalEvent::CursorPositionReport{3, 4}}; }
TerminalEvent primary() { return {TerminalEvent::PrimaryAttributesRequest{}}; }
TerminalEvent secondary() { return {TerminalEvent::SecondaryAttributesRequest{}}; }
TerminalEvent clipboard(std::string text) {
  return {TerminalEvent::ClipboardWrite{std::move(text)}};
}
TerminalEvent color(std::uint8_t selector, bool has_index, std::uint8_t index) {
  return {TerminalEvent::ColorQuery{selector, has_index, index, false}};
}

struct ChunkCase {
  const char* name;
  std::vector<TerminalEvent> events;
  std::size_t replies;
  std::uint32_t primary;
  std::size_t clipboard_texts;
  bool overflowed;
  bool clipboard_overflowed;
};

std::vector<TerminalEvent> repeat(std::size_t n, TerminalEvent (*make)()) {
  std::vector<TerminalEvent> events;
  for (std::size_t i = 0; i < n; ++i) events.push_back(make());
  return events;
}

std::vector<TerminalEvent> concat(std::vector<TerminalEvent> a, std::vector<TerminalEvent> b) {
  for (auto& e : b) a.push_back(std::move(e));
  return a;
}

std::vector<TerminalEvent> clipboards(std::size_t n) {
  std::vector<TerminalEvent> events;
  for (std::size_t i = 0; i < n; ++i) events.push_back(clipboard(std::to_string(i)));
  return events;
}

TEST(TerminalQueryCollector, BoundsRepliesAndClipboardTextsPerChunk) {
  std::vector<ChunkCase> cases;
  cases.push_back({"seventy cursor reports", repeat(70, cursor_position), 64, 0, 0, true, false});
  cases.push_back({"sixty attribute requests then ten secondary",
                   concat(repeat(60, primary), repeat(10, secondary)), 4, 60, 0, true, false});
  cases.push_back({"exactly at the reply bound", concat(repeat(63, secondary), repeat(1, primary)),
                   63, 1, 0, false, false});
  // Colour requests without a fixed answer are ignored before the bound is looked at.
  cases.push_back({"unanswerable colours at the bound",
                   concat(repeat(64, secondary), {color(4, true, 16), color(12, false, 0),
                                                  color(10, true, 1), color(4, false, 0)}),
                   64, 0, 0, false, false});
  cases.push_back({"answerable colour past the bound",
                   concat(repeat(64, secondary), {color(11, false, 0)}), 64, 0, 0, true, false});
  // Clipboard texts are kept past the reply bound, and have a bound of their own.
  cases.push_back({"clipboard texts after the reply bound",
                   concat(repeat(70, secondary), clipboards(5)), 64, 0, 5, true, false});
  cases.push_back({"sixty-four clipboard texts", clipboards(64), 0, 0, 64, false, false});
  cases.push_back({"a flood of clipboard texts", concat(clipboards(1000), repeat(3, secondary)), 3,
                   0, 64, false, true});

  for (ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalEventCollector collector;
    for (TerminalEvent& e : c.events) collector.deliver_event(std::move(e));
    EXPECT_EQ(collector.entries().size(), c.replies);
    EXPECT_EQ(collector.primary_attributes_requests(), c.primary);
    EXPECT_EQ(collector.clipboard_writes().size(), c.clipboard_texts);
    EXPECT_EQ(collector.overflowed(), c.overflowed);
    EXPECT_EQ(collector.clipboard_writes_overflowed(), c.clipboard_overflowed);
  }
}

TEST(TerminalQueryCollector, KeepsTheFirstClipboardTextsInOrder) {
  TerminalEventCollector collector;
  for (TerminalEvent& e : clipboards(100)) collector.deliver_event(std::move(e));
  const std::vector<std::string> kept = collector.take_clipboard_writes();
  ASSERT_EQ(kept.size(), TerminalEventCollector::kMaxClipboardWrites);
  EXPECT_EQ(kept.front(), "0");
  EXPECT_EQ(kept.back(), "63");
  EXPECT_FALSE(collector.clipboard_writes_overflowed());
}

TEST(TerminalQueryCollector, RepliesKeepArrivalOrderAndTheSchemeTheyArrivedUnder) {
  TerminalEventCollector collector(false);
  collector.deliver_event({TerminalEvent::ColorSchemeReport{}});
  collector.set_dark_color_scheme(true);
  collector.deliver_event({TerminalEvent::ModeReport{2031, true, 1}});
  collector.deliver_event(color(4, true, 15));
  collector.deliver_event({TerminalEvent::StatusQuery{1}});
  const auto& entries = collector.entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].event.kind(), Kind::color_scheme_report);
  EXPECT_FALSE(entries[0].dark_color_scheme);
  EXPECT_EQ(entries[1].event.kind(), Kind::mode_report);
  EXPECT_TRUE(entries[2].dark_color_scheme);
  EXPECT_EQ(entries[3].event.kind(), Kind::status_query);
}

TEST(TerminalQueryCollector, ANewChunkStartsEmpty) {
  TerminalEventCollector collector;
  for (TerminalEvent& e : concat(repeat(70, cursor_position), clipboards(70))) {
    collector.deliver_event(std::move(e));
  }
  EXPECT_EQ(collector.take_entries().size(), 64u);
  EXPECT_EQ(collector.take_clipboard_writes().size(), 64u);
  EXPECT_FALSE(collector.overflowed());
  EXPECT_FALSE(collector.clipboard_writes_overflowed());
  collector.deliver_event(cursor_position());
  collector.deliver_event(clipboard("x"));
  EXPECT_EQ(collector.entries().size(), 1u);
  EXPECT_EQ(collector.clipboard_writes().size(), 1u);
}

}  // namespace
}  // namespace plax::terminal
