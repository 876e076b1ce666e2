#pragma once

// What a failed input delivery reports: the application error that states exactly what
// may have reached the terminal, and the structured records of the input-delivery
// errors that tell a caller whether a retry is safe.

#include <cstdint>
#include <optional>
#include <string_view>

#include "error.hpp"
#include "process/pty/input_admission/input_delivery_failure.hpp"
#include "process/pty/pty_writer/pty_write_outcome.hpp"

namespace plax {

/// The error of a failed write of `request_length` bytes into run `run_epoch` of
/// `process_id`; `bookkeeping` is the bookkeeping failure that came with it, if any.
AppError map_pty_write_failure(int64_t process_id, uint64_t run_epoch, uint64_t request_length,
                               const PtyWriteFailure& failure,
                               std::optional<AppError::BookkeepingCondition> bookkeeping);

/// The error to report when a later write of one logical input fails after earlier
/// writes delivered `delivered` bytes: a partial delivery unless nothing was delivered.
AppError fold_later_segment_failure(AppError error, uint64_t delivered);

TerminalCommandError input_queue_full_error(int64_t terminal_id, uint64_t run_epoch,
                                            uint64_t request_bytes);
TerminalCommandError input_deadline_exceeded_error(int64_t terminal_id, uint64_t run_epoch,
                                                   bool delivery_may_have_occurred);
TerminalCommandError input_run_closed_error(int64_t terminal_id, uint64_t run_epoch);
TerminalCommandError input_run_unhealthy_error(int64_t terminal_id, uint64_t run_epoch);
TerminalCommandError input_operation_rejected_error(std::string_view condition,
                                                    uint64_t delivered_bytes_at_least,
                                                    bool delivery_indeterminate);

/// The cause text of a partial delivery: the cause of the innermost partial delivery,
/// else the display text of the error that stopped it.
std::string partial_delivery_cause(const AppError::InputPartiallyDelivered& partial);

/// The structured record of a partial delivery, its nested record included when the
/// error that stopped it is itself a partial or bookkeeping-indeterminate delivery.
TerminalCommandError partial_delivery_record(const AppError::InputPartiallyDelivered& partial);

/// A terminal id as the errors carry it in text, read back as the process id.
int64_t terminal_id_number(std::string_view terminal_id);

}  // namespace plax
