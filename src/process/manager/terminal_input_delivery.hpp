#pragma once

// Writing input into a process's terminal: the lookups the admission rules probe and the
// delivery that hands each write to the run's writer.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "error.hpp"
#include "process/manager/process_registry.hpp"
#include "process/pty/input_admission/automated_input_reservation.hpp"
#include "process/pty/input_admission/pty_input_submission.hpp"

namespace plax {

/// The interaction state reported for a process without an agent: its program reads input.
inline constexpr uint8_t kReadsInputInteractionState = 2;

struct InputTarget {
  uint64_t run_epoch = 0;
  std::shared_ptr<ProcessOutputLock> terminal;
  uint8_t interaction_state = kReadsInputInteractionState;
};

/// The current run epoch, the terminal model and the interaction state of a process.
std::expected<InputTarget, AppError> probe_input_target(ProcessRegistry& registry,
                                                        int64_t process_id);

/// The writer of the running session, else the one kept for the last run.
std::expected<std::shared_ptr<PtyWriterHandle>, AppError> get_process_pty_writer(
    ProcessRegistry& registry, int64_t process_id);

/// Records a human input (instance lock held) when `writer` is still the run's current
/// writer and the reservation ids agree: raises the last human input time, never lowering
/// it, and counts the input.
void record_human_input(ProcessInstance& instance, const PtyWriterHandle* writer,
                        std::optional<uint64_t> reservation_id, uint64_t now_millis);

/// The error a failed write reports to the caller of a delivery.
AppError input_write_error(int64_t process_id, uint64_t run_epoch, const PtyWriteFailure& failure);

/// Writes one input into the current run of `instance`, refused when the run is not
/// `expected_run_epoch`. The written length on success.
std::expected<uint64_t, AppError> deliver_terminal_input(ProcessInstanceHandle& instance,
                                                         uint64_t expected_run_epoch,
                                                         PtyInputSubmission submission);

}  // namespace plax
