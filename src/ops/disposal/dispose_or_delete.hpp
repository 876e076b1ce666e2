#pragma once

// The one removal entry for a process that is not closed through its agent tree: a
// command or terminal process (or one with a pending deletion intent) is deleted durably,
// anything else only disposed of.

#include <cstdint>
#include <expected>

#include "ops/deletion/process_removal_runtime.hpp"
#include "ops/process_ops/process_operation_error.hpp"

namespace plax {

/// With `allow_deletion` an ordinary process is deleted through its intent and steps, and a
/// disposal is standalone; without it the process is only disposed of.
std::expected<void, ProcessOperationError> dispose_or_delete_process(ProcessRemovalRuntime& runtime,
                                                                     int64_t process_id,
                                                                     bool allow_deletion);

/// Disposal of a closed descendant of an agent tree, its attention entry cleared after.
std::expected<void, ProcessOperationError> dispose_closed_process(ProcessRemovalRuntime& runtime,
                                                                  int64_t process_id);

}  // namespace plax
