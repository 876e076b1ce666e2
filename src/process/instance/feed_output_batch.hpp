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
  /// Bytes the batch held.
  std::size_t batch_bytes = 0;
  /// The batch wrote text other than spaces, tabs, line feeds, form feeds and carriage
  /// returns (outside escape sequences).
  bool visible_text = false;
  /// The process's recent text, as the notification parser keeps it; valid while the outcome
  /// is handed on after the feed, absent when the feed ran without the process's parser.
  const notification::RecentTextRing* recent_text = nullptr;
  ScreenPrompt screen_prompt = ScreenPrompt::NotEvaluated;
  std::optional<ProgramStatusChange> program_status_change;
};

/// Feeds one batch (output lock held). The batch counts as output when a reply sink is
/// given or diagnostics are on; an empty batch is not fed.
FeedBatchOutcome feed_output_batch(const FeedBatchContext& context, ProcessOutputState& state,
                                   terminal::TerminalEventSink* reply_sink);

}  // namespace plax
