#pragma once

// Per-launch arguments of a spawned process, written into its one stored command line so
// that the start path's word splitter (POSIX rules) gives back exactly the words given.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ops/process_ops/process_operation_error.hpp"

namespace plax {

/// One word as the POSIX word splitter reads it back: unchanged when it holds only
/// characters that no shell treats specially, else in single quotes with each ' written
/// as '\''; the empty word is ''. The result is also safe in front of a real shell.
std::string quote_spawn_argument(std::string_view word);

/// Refuses what cannot stand in one stored line: a NUL or a line break (LF, CR, VT, FF,
/// NEL, LS, PS), as an `OperationMessage` that names the argument's index.
std::expected<void, ProcessOperationError> check_spawn_arguments(
    std::span<const std::string> extra_args);

/// `command_line` followed by every argument, quoted one by one (checked arguments only).
std::string append_spawn_arguments(std::string command_line,
                                   std::span<const std::string> extra_args);

}  // namespace plax
