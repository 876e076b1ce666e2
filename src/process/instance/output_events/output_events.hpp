#pragma once

// What one batch of a run's output tells the rest of the system, once it has been fed and
// the output lock released: a Claude Code agent's recap as a summary, the terminal title,
// notifications, program-status changes, the working directory, the activity stamp,
// clipboard writes and a throttled output-activity signal. Each step runs once per batch,
// in this order, on the collector thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process/instance/agent_runtime/agent_batch_findings.hpp"
#include "process/instance/feed_output_batch.hpp"
#include "process/instance/notification_run.hpp"
#include "process/instance/output_events/output_event_links.hpp"
#include "process/instance/process_instance.hpp"
#include "process/instance/program_status_notifier.hpp"

namespace plax {

/// Lines of the terminal searched for the recap shown on screen.
inline constexpr std::size_t kRecapScreenLines = 200;
/// Output activity is signalled at most once per this interval.
inline constexpr std::chrono::milliseconds kOutputActivityInterval{250};

/// The process a run's output events are about, with the handles the steps share with the
/// instance.
struct OutputEventProcess {
  int64_t process_id = 0;
  int64_t project_id = 0;
  std::string process_name;
  std::string project_name;
  ProcessKind kind = ProcessKind::Command;
  std::string command;
  std::string working_dir;
  /// 255 (or absent) = no agent tool.
  std::shared_ptr<std::atomic<uint8_t>> agent_tool_type_cell;
  std::shared_ptr<ProcessOutputLock> output;
  std::shared_ptr<SharedTextSlot> title_store;
  std::shared_ptr<SharedTextSlot> working_directory_store;
  SharedFlag notifications_enabled;
  /// The registration the activity registry knows the run by; absent: no activity stamp.
  std::optional<uint64_t> activity_generation;
};

/// The process's record, taken with the instance lock held when a run's collection starts.
OutputEventProcess output_event_process(const ProcessInstance& instance);

/// What the output events keep from one batch to the next; one per run's collection.
struct OutputEventMemory {
  explicit OutputEventMemory(std::chrono::steady_clock::time_point collection_started)
      : output_activity_at(collection_started - kOutputActivityInterval) {}

  std::optional<std::string> last_recap_seen;
  std::optional<std::string> last_summary_emitted;
  NotificationRateLimiter limiter = NotificationRateLimiter::for_output_collection();
  ProgramStatusNotifier program_status;
  /// When output activity was last signalled.
  std::chrono::steady_clock::time_point output_activity_at;
};

/// Findings of the steps that the agent state goes on with.
struct OutputEventResults {
  ScreenPrompt screen_prompt = ScreenPrompt::NotEvaluated;
  TitleState title_state = TitleState::NoUpdate;
  /// The stored title changed (a title that asks the user to act included).
  bool title_changed = false;
  TitleWord title_word = TitleWord::Other;
  bool title_event_emitted = false;

  /// The title step's findings in the agent state's terms.
  TitleFindings title_findings() const;
};

/// The steps from the recap to the clipboard writes. `clipboard_payloads` are the batch's
/// clipboard writes (collected only when the run has an input writer).
OutputEventResults derive_output_events(const OutputEventProcess& process,
                                        const OutputEventLinks& links, OutputEventMemory& memory,
                                        const FeedBatchOutcome& outcome,
                                        const std::vector<std::string>& clipboard_payloads,
                                        std::chrono::steady_clock::time_point now);

/// The last step, once the batch's terminal changes are published: "process-output-activity"
/// for a terminal or agent whose batch showed new text, at most once per interval. True when
/// it was emitted.
bool emit_output_activity(const OutputEventProcess& process, EventEmitter* emitter,
                          OutputEventMemory& memory, bool visible_text, bool screen_changed,
                          std::chrono::steady_clock::time_point now);

}  // namespace plax
