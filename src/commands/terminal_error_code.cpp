#include "commands/terminal_error_code.hpp"

#include <array>

namespace plax::commands {
namespace {

constexpr std::array<std::string_view, kTerminalErrorCodeCount> kNames = {
    "stale_history_cursor",
    "cursor_below_floor",
    "generation_superseded",
    "run_epoch_mismatch",
    "terminal_mismatch",
    "frame_snapshot_epoch_mismatch",
    "resize_busy",
    "process_not_found",
    "input_queue_full",
    "input_deadline_exceeded",
    "input_run_closed",
    "input_run_unhealthy",
    "input_delivered_bookkeeping_indeterminate",
    "input_partially_delivered",
    "input_operation_rejected",
    "internal",
};

}  // namespace

std::string_view terminal_error_code_name(TerminalErrorCode code) {
  return kNames[static_cast<size_t>(code)];
}

std::optional<TerminalErrorCode> parse_terminal_error_code(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<TerminalErrorCode>(i);
  }
  return std::nullopt;
}

}  // namespace plax::commands
