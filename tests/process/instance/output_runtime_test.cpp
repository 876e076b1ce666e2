#include "process/instance/output_runtime.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace plax::terminal {
namespace {

/// Reads one CSI sequence (without ESC [) the way the output batch hint does.
CsiSummary summarize(std::string_view body) {
  CsiSummary s;
  bool param_present = false;
  bool overflow = false;
  unsigned value = 0;
  const auto end_param = [&] {
    if (param_present && !overflow &&
        (value == 3 || value == 5 || value == 6 || value == 47 || value == 1047 || value == 1048 ||
         value == 1049)) {
      s.screen_mode_param = true;
    }
    param_present = false;
    overflow = false;
    value = 0;
  };
  for (char c : body) {
    if (c >= 0x3C && c <= 0x3F && !param_present && !s.private_marker_seen) {
      s.private_marker_seen = true;
      s.private_marker = static_cast<std::uint8_t>(c);
    } else if (c >= '0' && c <= '9') {
      param_present = true;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 65535) overflow = true;
    } else if (c == ';' || c == ':') {
      end_param();
    } else if (c >= 0x20 && c <= 0x2F) {
      if (s.intermediate_seen) {
        s.second_intermediate = true;
      } else {
        s.intermediate_seen = true;
        s.intermediate = static_cast<std::uint8_t>(c);
      }
    }
  }
  end_param();
  return s;
}

bool editing(std::string_view sequence) {
  const auto final_byte = static_cast<std::uint8_t>(sequence.back());
  return is_screen_editing_csi(summarize(sequence.substr(0, sequence.size() - 1)), final_byte);
}

TEST(OutputRuntimeTest, ScreenEditingCsiTable) {
  const struct {
    std::string_view sequence;
    bool expected;
  } cases[] = {
      {"2J", true},      {"5A", true},           {"?5r", true}, {">1r", true},     {"?1049h", true},
      {"?25;47l", true}, {"?25h", false},        {"4h", false}, {"?2004h", false}, {"!p", true},
      {"\"p", false},    {"!!p", false},         {"u", true},   {"?u", false},     {">1u", false},
      {"31m", false},    {"5@", true},           {"2b", true},  {"6n", false},     {"s", false},
      {"1049h", false},  {"?99999;1049h", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequence);
    EXPECT_EQ(editing(c.sequence), c.expected);
  }
}

TEST(OutputRuntimeTest, DisabledCollectorCollectsNothing) {
  DisabledAgentRuntimeCollector collector;
  AgentRuntimeCollector& as_interface = collector;
  const std::uint8_t bytes[] = {'o', 'k'};
  EXPECT_FALSE(as_interface.collect(bytes).has_value());
}

}  // namespace
}  // namespace plax::terminal
