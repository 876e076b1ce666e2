#include "process/instance/output_batch_hint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace plax::terminal {
namespace {

using State = BatchHintState;

State scan(std::string_view chunk) {
  OutputBatchHint hint;
  output_batch_hint(hint, chunk);
  return hint.state;
}

TEST(OutputBatchHintTest, ClassifiesChunks) {
  const struct {
    std::string_view chunk;
    State expected;
  } cases[] = {
      {"hello world\r\n", State::plain},
      {"progress 10%\r", State::after_carriage_return},
      {"progress 10%\rprogress 20%", State::stop},
      {"ab\bc", State::stop},
      {"\x1b[31mred\x1b[0m", State::plain},
      {"\x1b[2J", State::stop},
      {"\x1b[H", State::stop},
      {"\x1b[5A", State::stop},
      {"\x1b[?1049h", State::stop},
      {"\x1b[?25;1049l", State::stop},
      {"\x1b[?25h", State::plain},
      {"\x1b[?2004h", State::plain},
      {"\x1b[1049h", State::plain},
      {"\x1b[!p", State::stop},
      {"\x1b[\"p", State::plain},
      {"\x1b[u", State::stop},
      {"\x1b[?u", State::plain},
      {"\x1b"
       "7",
       State::plain},
      {"\x1b"
       "8",
       State::stop},
      {"\x1b#8", State::stop},
      {"\x1b(B", State::plain},
      {"\x1b"
       "D",
       State::stop},
      {"\x1b"
       "E",
       State::stop},
      {"\x1bM", State::stop},
      {"\x1b"
       "c",
       State::stop},
      {"\x1b]0;title\x07text", State::plain},
      {"\x1bPq\x07still inside\x1b\\after", State::plain},
      {"\x1bPq\x07still inside", State::string},
      {"\x1b]0;title with \x1b[2J inside\x07", State::plain},
      {"text\x1b", State::escape},
      {"\x1b[2", State::csi_parameters},
      {"\x1b[2\x18J", State::plain},  // CAN abandons the sequence
      {"\x1b[2\nJ", State::stop},     // a control inside a sequence is carried along
      {"\x1b[1;2 q", State::plain},   // cursor shape
      {"\x1b[1 2q", State::plain},    // a digit after an intermediate abandons the sequence
      {"\x1b[99999999999;5r", State::stop},
      {"\x1b[?99999999999h", State::plain},  // an overflowing parameter is no screen mode
      {"\x1b[?5h", State::stop},
      {"\x1b[>?1049h", State::plain},  // only the first marker counts
      {"\x1b[\xc2J", State::plain},    // a byte from 0x80 abandons the sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan(c.chunk), c.expected) << testing::PrintToString(std::string(c.chunk));
  }
}

TEST(OutputBatchHintTest, CarriesSequencesAcrossChunksAndStopsForGood) {
  OutputBatchHint hint;
  output_batch_hint(hint, "line\r");
  output_batch_hint(hint, "\nnext \x1b[");
  EXPECT_EQ(hint.state, State::csi_parameters);
  output_batch_hint(hint, "?10");
  output_batch_hint(hint, "49h");
  EXPECT_EQ(hint.state, State::stop);
  output_batch_hint(hint, "\x1b[0m plain again?");
  EXPECT_EQ(hint.state, State::stop);
}

TEST(OutputBatchHintTest, EveryByteSplitGivesTheSameAnswer) {
  const std::string samples[] = {
      "a\r\nb\x1b[38;5;200mc\x1b]8;;http://x\x1b\\d\x1b[m\r\n",
      "a\x1b[?25l\x1b[?1;1049h",
      "\x1bP+q\x1b\x1b\\z\x1b[3;4H",
  };
  for (const std::string& s : samples) {
    const State whole = scan(s);
    for (std::size_t cut = 0; cut <= s.size(); ++cut) {
      OutputBatchHint hint;
      output_batch_hint(hint, std::string_view(s).substr(0, cut));
      output_batch_hint(hint, std::string_view(s).substr(cut));
      EXPECT_EQ(hint.state, whole) << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace plax::terminal
