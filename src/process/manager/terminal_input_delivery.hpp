#pragma once

// The one gate through which input reaches a process's terminal: a person's keystrokes,
// programmatic input, automated messages and their Enter, timer deliveries. It checks the
// run, applies the interlocks that protect a person working in the terminal, takes the
// input turn, hands one job to the run's writer and keeps the human-input bookkeeping.
//
// Blocking: call it on a blocking worker, never on an asynchronous task thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "process/manager/process_activity.hpp"
#include "process/manager/process_input_source.hpp"
#include "process/manager/process_registry.hpp"
#include "process/manager/pty_write_submission.hpp"
#include "process/pty/input_admission/input_operation_guard.hpp"

namespace plax {

/// Whether written input shows on screen; a delivery cannot tell.
enum class ProcessInputVisibility : uint8_t { Visible = 0, Hidden = 1, Unknown = 2 };

/// One chunked human input operation, as its delivery leaves it.
struct HumanOperationDeliveryRecord {
  /// The writer the operation was opened on.
  std::weak_ptr<PtyWriter> writer;
  /// The operation's token; its writes carry it.
  std::shared_ptr<PtyCancellationToken> token;
  uint64_t bytes_delivered_at_least = 0;
  /// 0: not delivered; otherwise the input may have arrived.
  uint8_t delivery_status = 0;
  bool recorded = false;
};

struct TerminalInputRequest {
  int64_t process_id = 0;
  uint64_t expected_run_epoch = 0;
  std::string data;
  ProcessInputSource source = ProcessInputSource::Human;
  /// The data carries the carriage return that submits the line.
  bool submits = false;
  std::optional<PtyInstant> deadline;
  /// The caller's automated operation; it then takes no turn here.
  InputOperationGuard* guard = nullptr;
  HumanOperationDeliveryRecord* human_operation = nullptr;
};

/// Where a delivery's side effects go beyond the instance.
struct InputDeliveryLinks {
  ProcessActivityTouchRegistry* activity = nullptr;
};

/// Delivers one input. Every refusal before the write leaves nothing written; after it the
/// error states exactly what may have arrived.
std::expected<ProcessInputVisibility, AppError> deliver_terminal_input(
    ProcessRegistry& registry, TerminalInputRequest request, InputDeliveryLinks links = {});

/// What input delivery reads of a process: its terminal model, the run epoch of the writer
/// input would go to and, for a process with agent state, what its program does.
struct ProcessInputEndpoint {
  std::shared_ptr<ProcessOutputLock> output;
  uint64_t run_epoch = 0;
  /// 1 when agent state is tracked, else 0.
  uint8_t interaction_tracking = 0;
  /// `kInteractionReady` for a process without agent state.
  uint8_t interaction_state = 2;
};

/// Lookup errors, "Process lock poisoned" or "Failed to write to PTY: No PTY available".
std::expected<ProcessInputEndpoint, AppError> get_process_input_endpoint(ProcessRegistry& registry,
                                                                         int64_t process_id);

struct ProcessPtyWriter {
  std::shared_ptr<PtyWriterHandle> handle;
  uint64_t run_epoch = 0;
};

/// The writer of the running session, else the one kept for the last run, with its run.
std::expected<ProcessPtyWriter, AppError> get_process_pty_writer(ProcessRegistry& registry,
                                                                 int64_t process_id);

/// True only when the process exists, its lock is sound and its program is blocked.
bool probe_program_blocked(ProcessRegistry& registry, int64_t process_id);

/// After a person's write was delivered through `writer`: touches the process's activity
/// (with the key captured before the write) and counts the input, while `writer` is still
/// the process's current one. The condition of a poisoned lock met on the way, if any.
std::optional<AppError::BookkeepingCondition> record_human_input_bookkeeping(
    ProcessInstanceHandle& handle, const PtyWriterHandle* writer, InputDeliveryLinks links,
    std::optional<uint64_t> activity_key);

/// The longest line `data` would leave in a terminal's canonical line buffer.
uint64_t longest_canonical_line(std::string_view data, bool carriage_return_ends_line);

}  // namespace plax
