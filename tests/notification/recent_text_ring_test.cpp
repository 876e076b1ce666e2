#include <gtest/gtest.h>

#include <string>

#include "notification/recent_text_ring.hpp"
#include "notification/terminal_notification_parser.hpp"

namespace plax::notification {
namespace {

TEST(RecentTextRingTest, KeepsTheMostRecentTextWithinItsBound) {
  RecentTextRing ring;
  std::string all;
  for (int i = 0; i < 3000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    ring.append(piece);
    all += piece;
    ASSERT_LE(ring.text().size(), RecentTextRing::kCapacity);
  }
  EXPECT_EQ(ring.text(), std::string_view(all).substr(all.size() - RecentTextRing::kCapacity));
  EXPECT_EQ(ring.appended_bytes(), all.size());

  const std::string big(3 * RecentTextRing::kCapacity, 'z');
  ring.append(big);
  EXPECT_EQ(ring.text(), std::string(RecentTextRing::kCapacity, 'z'));
}

TEST(RecentTextRingTest, DropsACharacterCutAtTheFront) {
  RecentTextRing ring;
  // A three-byte character followed by exactly kCapacity - 1 ASCII bytes: keeping the last
  // kCapacity bytes would start on its last byte.
  ring.append("\xe2\x82\xac" + std::string(RecentTextRing::kCapacity - 1, 'x'));
  EXPECT_EQ(ring.text(), std::string(RecentTextRing::kCapacity - 1, 'x'));
}

TEST(RecentTextRingTest, RawTextGoesToTheParsersRing) {
  TerminalNotificationParser parser;
  parser.parse_raw(std::string(10000, 'a') + "\x1b[1mend");
  EXPECT_EQ(parser.text_ring().text().size(), RecentTextRing::kCapacity);
  EXPECT_TRUE(parser.text_ring().text().ends_with("aend"));
}

}  // namespace
}  // namespace plax::notification
