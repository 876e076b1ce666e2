#pragma once

// Shared helpers of the general-path tests: feeding bytes through the escape-sequence parser
// and recording the terminal events a run produces.

#include <string_view>
#include <utility>
#include <vector>

#include "process/terminal/edit/terminal_event.hpp"
#include "process/terminal/general/general_path.hpp"
#include "process/terminal/grid/terminal_grid.hpp"

// Byte sequences are written as C++ string literals; ESC is concatenated so that a following
// hex digit is never taken into the escape.
#define ESC "\x1b"
#define ST ESC "\\"
#define BEL "\x07"

namespace plax::terminal::testing {

/// Keeps every event delivered to it, in order.
class RecordingSink final : public TerminalEventSink {
 public:
  void deliver_event(TerminalEvent event) override { events.push_back(std::move(event)); }
  std::vector<TerminalEvent> events;
};

/// One general-path run over the bytes.
inline ParseStatistics feed(TerminalGrid& grid, std::string_view bytes,
                            TerminalEventSink* sink = nullptr) {
  return run_general_parser(grid, bytes, sink);
}

}  // namespace plax::terminal::testing
