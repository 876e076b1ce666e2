#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "direct_test_support.hpp"
#include "process/terminal/edit/grid_observer.hpp"
#include "process/terminal/grid/grid_invariant.hpp"

namespace plax::terminal {
namespace {

using testing::bytes_of;

// Keeps what the notification side was given: raw bytes, ring text and OSC payloads.
class RecordingParser final : public NotificationParserPort {
 public:
  void parse_raw(std::span<const std::uint8_t> bytes) override {
    raw.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ++raw_calls;
  }
  void append_text_ring(std::string_view text) override { ring += text; }
  void observe_notification_osc(std::uint16_t selector, std::string_view payload) override {
    oscs.push_back(std::to_string(selector) + ":" + std::string(payload));
  }
  bool is_inside_sequence() const override { return inside; }

  std::string raw;
  int raw_calls = 0;
  std::string ring;
  std::vector<std::string> oscs;
  bool inside = false;
};

std::string_view view(const std::string& s, std::size_t at, std::size_t n) {
  return std::string_view(s).substr(at, n);
}

TEST(DirectObserverTest, DirectIngestHandsOverWhatItTookApart) {
  const std::string chunk =
      "\x1b]0;build\x07\x1b[1;32mok\x1b[0m\x07 done\r\nnext\r\n\x1b]9;finished\x1b\\\x01tail";
  RecordingParser parser;
  GridObservation observation(parser, bytes_of(chunk), true);
  TerminalGrid grid(5, 40);
  const DirectRunResult run = run_direct_mode(grid, bytes_of(chunk), &observation);
  EXPECT_EQ(run.status, DirectRunStatus::stopped);  // at the SOH
  observation.finish();

  EXPECT_EQ(parser.oscs, (std::vector<std::string>{"0:build", "9:finished"}));
  EXPECT_EQ(parser.ring, "ok donenext");
  // The BEL was not described, so the parser read it raw; the SOH and what follows too.
  EXPECT_EQ(parser.raw, "\x07\x01tail");
  EXPECT_EQ(observation.seen(), chunk.size());
  EXPECT_EQ(observation.structured_bytes() + parser.raw.size(), chunk.size());
}

TEST(DirectObserverTest, TinyObservationsSwitchTheObservationOff) {
  const std::string chunk(400, 'x');
  RecordingParser parser;
  GridObservation observation(parser, bytes_of(chunk));
  for (std::size_t i = 0; i < 63; ++i) observation.observe_text(view(chunk, i * 5, 5));
  EXPECT_TRUE(observation.is_active());
  observation.observe_text(view(chunk, 63 * 5, 5));  // 320 bytes < 12 x 64
  EXPECT_FALSE(observation.is_active());
  EXPECT_EQ(parser.ring.size(), 315U);
  observation.observe_text(view(chunk, 320, 5));
  EXPECT_EQ(parser.ring.size(), 315U);
  observation.finish();
  EXPECT_EQ(parser.raw.size(), 85U);
}

TEST(DirectObserverTest, OverlappingOrForeignRangesAreParsedRawOnce) {
  const std::string chunk = "0123456789";
  RecordingParser parser;
  GridObservation observation(parser, bytes_of(chunk));
  observation.observe_text(view(chunk, 4, 3));
  observation.observe_text(view(chunk, 2, 4));  // starts before what was seen: ignored
  const std::string elsewhere = "abc";
  observation.observe_text(elsewhere);         // not inside the chunk: ignored
  observation.observe_raw(view(chunk, 7, 0));  // empty: ignored
  observation.finish();
  EXPECT_EQ(parser.raw, "0123789");
  EXPECT_EQ(parser.ring, "456");
  EXPECT_EQ(observation.observations(), 1U);
}

TEST(DirectObserverTest, TextInsideTheParsersOwnSequenceIsParsedRaw) {
  const std::string chunk =
      "\x1b]0;tit"
      "le\x07";
  RecordingParser parser;
  GridObservation observation(parser, bytes_of(chunk));
  parser.inside = true;
  observation.observe_text(view(chunk, 7, 2));
  EXPECT_EQ(parser.ring, "");
  EXPECT_EQ(parser.raw, "\x1b]0;title");
  EXPECT_EQ(observation.structured_bytes(), 0U);
}

TEST(DirectObserverTest, AnOscOutsideTheNotificationSelectorsIsAnInternalError) {
  const std::string chunk = "\x1b]52;c;x\x07";
  RecordingParser parser;
  GridObservation observation(parser, bytes_of(chunk));
  EXPECT_THROW(observation.observe_osc(chunk, 52, "c;x"), GridInvariantError);
}

}  // namespace
}  // namespace plax::terminal
