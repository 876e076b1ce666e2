#pragma once

// The diagnostic record of an instance, written into exit-transition lines and other
// diagnostics. Paths, session ids and arguments never appear in it.

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "process/instance/process_instance.hpp"
#include "process/terminal/publication/terminal_document.hpp"
#include "process/terminal/publication/terminal_history.hpp"

namespace plax {

/// The instance as diagnostics show it (instance lock held). Fails only when the agent
/// session identity cannot be read.
std::expected<nlohmann::ordered_json, std::string> process_diagnostic_snapshot(
    const ProcessInstance& instance);

/// The final patches of an ended run: their count, the invalidated attachments and at
/// most the first four patches.
nlohmann::ordered_json exit_fanout_summary(const ExitPatchFanout& fanout);

// When a terminal operation fails half-way, one line on standard error records the stage,
// the failure and a lock-by-lock summary of every shared terminal record of the process,
// so that the failure can be understood from the log alone.

/// The summary of a shared record that its own library makes (taking the record's lock
/// itself), measured against the instant given.
using TerminalRecordSummary =
    std::function<nlohmann::ordered_json(std::chrono::steady_clock::time_point)>;

/// The shared terminal records of a process, as the panic diagnostics read them; an absent
/// one shows as null.
struct TerminalPanicRecords {
  std::shared_ptr<SharedTextSlot> osc_title;
  std::shared_ptr<ProcessOutputLock> output;
  std::shared_ptr<terminal::TerminalHistoryLock> history;
  /// The patch stream lives above the instance: it is summarised by the stream's library.
  TerminalRecordSummary patch_stream;
};

/// The records an instance shares with its threads (instance lock held); the patch stream
/// is the caller's to add.
TerminalPanicRecords terminal_panic_records(const ProcessInstance& instance);

/// The message a failure carried, or "non-string panic payload" when it carried no text.
std::string panic_payload_text(const std::exception_ptr& failure);

/// Run epoch, total bytes and the frame's sequence, buffer, size and history length.
nlohmann::ordered_json output_diagnostics_json(ProcessOutputState& output);
/// Run epoch, generation, retained length, first, last and next line ids and the anchor.
nlohmann::ordered_json history_diagnostics_json(const terminal::TerminalHistory& history);
/// Where a frame or document stands: terminal, run epoch, screen seq, anchor, generation.
nlohmann::ordered_json document_position_json(const terminal::TerminalDocumentHeader& document);

/// How a record whose lock is poisoned shows in the diagnostics: {"lock": "poisoned"}.
nlohmann::ordered_json poisoned_record_json();

/// The diagnostics object: each record's lock is taken alone, in the order title, output,
/// history, patch stream; a poisoned one is reported, never cleared.
nlohmann::ordered_json terminal_panic_diagnostics(int64_t process_id, std::string_view stage,
                                                  std::string_view panic_payload,
                                                  nlohmann::ordered_json extra,
                                                  const TerminalPanicRecords& records,
                                                  std::chrono::steady_clock::time_point now);

/// Writes "[terminal-panic-diagnostics] {object}" to standard error. The caller holds none
/// of the records' locks.
void log_terminal_panic_diagnostics(int64_t process_id, std::string_view stage,
                                    const std::exception_ptr& failure,
                                    const TerminalPanicRecords& records,
                                    nlohmann::ordered_json extra);

/// {"process": the instance's diagnostic snapshot, "stageExtra": `stage_extra`}; the
/// snapshot is null when it cannot be taken (instance lock held).
nlohmann::ordered_json process_stage_extra(const ProcessInstance& instance,
                                           nlohmann::ordered_json stage_extra);
/// The extra of the terminal document query.
nlohmann::ordered_json terminal_document_stage_extra(const ProcessInstance& instance,
                                                     int64_t requested_process_id,
                                                     bool emit_diagnostics_baseline);

/// The source every terminal diagnostics record names.
inline constexpr std::string_view kTerminalDiagnosticsSource = "plax-terminal-backend";

/// {"ts": milliseconds since 1970 as text ("0" before it), "source", "level", "message",
/// "meta"}.
nlohmann::ordered_json terminal_diagnostics_record(std::string_view level, std::string_view message,
                                                   nlohmann::ordered_json meta,
                                                   std::chrono::system_clock::time_point now);
/// Writes the record for now as one line to standard error.
void write_terminal_diagnostics_record(std::string_view level, std::string_view message,
                                       nlohmann::ordered_json meta);

}  // namespace plax
