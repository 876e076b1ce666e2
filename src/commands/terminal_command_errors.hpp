#pragma once

// The structured error of every terminal command: the constructors for history and
// frame-query failures, and the mapping of an application error to the record.

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/terminal_error_code.hpp"
#include "commands/terminal_history_error.hpp"
#include "error.hpp"
#include "process/pty/input_admission/input_delivery_failure.hpp"

namespace plax::commands {

using plax::TerminalCommandError;

TerminalCommandError terminal_mismatch_error(int64_t terminal_id, std::string_view expected,
                                             std::string_view actual);
TerminalCommandError run_epoch_mismatch_error(int64_t terminal_id, uint64_t expected,
                                              uint64_t actual);
TerminalCommandError generation_superseded_error(int64_t terminal_id, uint64_t expected,
                                                 uint64_t actual);
/// For a frame snapshot asked for a run epoch that is not the current one.
TerminalCommandError frame_snapshot_epoch_mismatch_error(int64_t terminal_id, uint64_t expected,
                                                         uint64_t actual);
TerminalCommandError history_error_to_command_error(int64_t terminal_id,
                                                    const TerminalHistoryError& error);

/// The record of an application error. A typed kind decides the code; only an `Other`
/// error is classified by its text, and only when the whole text has one of the fixed
/// message shapes of the terminal errors, so words inside a message change nothing.
TerminalCommandError terminal_command_error(const AppError& error);

/// The code of a record, `Internal` for a code this build does not know.
TerminalErrorCode code_of(const TerminalCommandError& error);

/// The JSON form: "code", "message", then "details" when present and not empty.
std::string terminal_command_error_json(const TerminalCommandError& error);

}  // namespace plax::commands
