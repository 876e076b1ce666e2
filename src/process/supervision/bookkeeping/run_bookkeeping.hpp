#pragma once

// The small pieces that tie a new run to the rest of the system once it is spawned and
// activated: the spawned OS process recorded for orphan clean-up, the saved agent session
// cleared, the viewers told the new status or asked for a fresh snapshot, the process record
// rebuilt with the terminal's live title and the process's notification attention cleared.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "db/pid_tracker.hpp"
#include "db/process_database.hpp"
#include "process/instance/process_instance.hpp"
#include "process/manager/attention/notification_attention.hpp"
#include "process/manager/process_snapshot.hpp"
#include "process/terminal/publication/terminal_document.hpp"
#include "process/terminal_patch_stream/patch_stream_state.hpp"
#include "process/terminal_patch_stream/wire_records.hpp"

namespace plax {

/// What a launch knows about the OS process it spawned.
struct SpawnFacts {
  int64_t process_id = 0;
  std::optional<int64_t> pid;
  std::optional<int64_t> pgid;
  std::string project_path;
  std::string process_name;
  std::string command;
  std::optional<LaunchIdentity> launch_identity;
};

/// Records the spawned child in `tracker` (when there is a pid and a tracker) and clears the
/// process's saved agent session, so a restarted agent never resumes the session of the run
/// that ended. Errors: "Failed to track process: {}", "Failed to clear saved session: {}",
/// "Process disappeared while clearing its saved session".
std::expected<void, std::string> track_process_session(PidTracker* tracker,
                                                       ProcessDatabase& database,
                                                       const SpawnFacts& spawn);

/// One notice per viewer attached to `stream`, by attach id, carrying `status` and the
/// frame the viewers were last sent (else the terminal's own run epoch and screen
/// sequence). Instance lock held; the terminal and stream locks are taken one after the
/// other. A poisoned stream gives no notices.
std::vector<terminal::TerminalStatusChanged> terminal_status_notices(
    ProcessInstance& instance, terminal::TerminalPatchStreamLock& stream, int64_t terminal_id,
    ProcessStatus status);

/// "snapshot_required" notices for the viewers of a replaced run, with the new run's frame.
std::vector<terminal::TerminalStatusChanged> notify_snapshot_required(
    int64_t terminal_id, const std::vector<std::string>& attach_ids,
    const terminal::TerminalDocumentHeader& document);

/// The process record of `instance` (lock held) with its live title; when the output
/// collector holds the title slot at this moment, or it is poisoned, `fallback` is used
/// instead of waiting.
ProcessSnapshot with_live_process_title(const ProcessInstance& instance,
                                        std::optional<std::string> fallback);

/// Clears the process's notification attention; announced only when an entry was removed.
void refresh_notification_attention(ProcessNotificationAttention* attention, int64_t process_id);

}  // namespace plax
