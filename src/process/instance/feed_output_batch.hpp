#pragma once

// One batch of a process's output, fed under the output lock: the terminal model's feed,
// the notification parser's pass, what changed in the program statuses and, for agents
// that draw them, the prompts on the screen.

#include <chrono>
#include <optional>
#include <span>

#include "process/instance/notification_run.hpp"
#include "process/instance/process_output_feed.hpp"
#include "process/instance/program_status.hpp"
#include "process/instance/screen_prompt.hpp"
#include "process/manager/process_kind.hpp"

namespace plax {

struct FeedBatchContext {
  bool diagnostics = false;
  std::span<const uint8_t> bytes;
  ProcessNotificationParser* notification_parser = nullptr;
  /// Absent when the process has none (or it could not be read).
  std::optional<AgentToolType> agent_tool_type;
};

struct FeedBatchOutcome {
  NotificationOutcome notification;
  /// Present only with diagnostics.
  std::optional<FeedDiagnostics> feed_diagnostics;
  /// Time spent reading the screen generation before and after the feed (diagnostics only).
  std::optional<std::chrono::nanoseconds> generation_read_before;
  std::optional<std::chrono::nanoseconds> generation_read_after;
  bool screen_changed = false;
  ScreenPrompt screen_prompt = ScreenPrompt::NotEvaluated;
  std::optional<ProgramStatusChange> program_status_change;
};

/// Feeds one batch (output lock held). The batch counts as output when a reply sink is
/// given or diagnostics are on; an empty batch is not fed.
FeedBatchOutcome feed_output_batch(const FeedBatchContext& context, ProcessOutputState& state,
                                   terminal::TerminalEventSink* reply_sink);

}  // namespace plax
