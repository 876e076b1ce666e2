#pragma once

// Why a read of a terminal's scroll-back history was refused.

#include <cstdint>
#include <string>
#include <variant>

namespace plax::commands {

struct HistoryTerminalMismatch {
  std::string expected;
  std::string actual;
};
struct HistoryRunEpochMismatch {
  uint64_t expected = 0;
  uint64_t actual = 0;
};
struct HistoryGenerationSuperseded {
  uint64_t expected = 0;
  uint64_t actual = 0;
};
struct HistoryCursorBelowFloor {
  uint64_t line_id = 0;
  uint64_t first_line_id = 0;
};
struct HistoryStaleCursor {
  uint64_t line_id = 0;
};

using TerminalHistoryError =
    std::variant<HistoryTerminalMismatch, HistoryRunEpochMismatch, HistoryGenerationSuperseded,
                 HistoryCursorBelowFloor, HistoryStaleCursor>;

}  // namespace plax::commands
