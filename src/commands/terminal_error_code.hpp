#pragma once

// The codes of the terminal commands' structured errors, with the names the front end
// receives.

#include <cstdint>
#include <optional>
#include <string_view>

namespace plax::commands {

enum class TerminalErrorCode : uint8_t {
  StaleHistoryCursor = 0,
  CursorBelowFloor = 1,
  GenerationSuperseded = 2,
  RunEpochMismatch = 3,
  TerminalMismatch = 4,
  FrameSnapshotEpochMismatch = 5,
  ResizeBusy = 6,
  ProcessNotFound = 7,
  InputQueueFull = 8,
  InputDeadlineExceeded = 9,
  InputRunClosed = 10,
  InputRunUnhealthy = 11,
  InputDeliveredBookkeepingIndeterminate = 12,
  InputPartiallyDelivered = 13,
  InputOperationRejected = 14,
  Internal = 15,
};

inline constexpr size_t kTerminalErrorCodeCount = 16;

/// The wire name ("stale_history_cursor", ...).
std::string_view terminal_error_code_name(TerminalErrorCode code);
/// The code of a wire name, absent for any other text.
std::optional<TerminalErrorCode> parse_terminal_error_code(std::string_view name);

}  // namespace plax::commands
