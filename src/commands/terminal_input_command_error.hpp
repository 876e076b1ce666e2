#pragma once

// The error surface of the desktop terminal input commands: a plain message for
// ordinary failures, and a structured record for the outcomes a caller can act on.

#include <cstdint>
#include <string>

#include "commands/terminal_command_errors.hpp"

namespace plax::commands {

struct TerminalInputCommandError {
  enum class Kind : uint8_t {
    Message = 0,
    RunEpochMismatch = 1,
    QueueFull = 2,
    DeadlineExceeded = 3,
    RunClosed = 4,
    RunUnhealthy = 5,
    DeliveredBookkeepingIndeterminate = 6,
    PartiallyDelivered = 7,
    OperationRejected = 8,
  };
  Kind kind = Kind::Message;
  /// The message of `Message`.
  std::string message;
  /// The record of every other kind.
  TerminalCommandError record;
};

TerminalInputCommandError terminal_input_command_error(const AppError& error);

}  // namespace plax::commands
