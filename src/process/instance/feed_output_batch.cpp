#include "process/instance/feed_output_batch.hpp"

#include "process/terminal/agent_status.hpp"
#include "process/terminal/grid/row_queries.hpp"

namespace plax {
namespace {

using Clock = std::chrono::steady_clock;

/// The visible-screen generation, timed when asked.
uint64_t screen_generation(terminal::TerminalGrid& grid,
                           std::optional<std::chrono::nanoseconds>* duration) {
  const auto started = Clock::now();
  const uint64_t generation = terminal::screen_hash(grid);
  if (duration != nullptr) *duration = Clock::now() - started;
  return generation;
}

}  // namespace

FeedBatchOutcome feed_output_batch(const FeedBatchContext& context, ProcessOutputState& state,
                                   terminal::TerminalEventSink* reply_sink) {
  FeedBatchOutcome outcome;
  const bool diagnostics = context.diagnostics;
  const uint64_t before =
      screen_generation(state.grid, diagnostics ? &outcome.generation_read_before : nullptr);

  ProcessNotificationParser fallback_parser;
  ProcessNotificationParser& parser =
      context.notification_parser != nullptr ? *context.notification_parser : fallback_parser;
  NotificationRun run = begin_notification_run(parser, context.bytes, diagnostics);
  if (!context.bytes.empty()) {
    if (diagnostics) outcome.feed_diagnostics.emplace();
    feed_process_output(state, context.bytes, reply_sink != nullptr || diagnostics, reply_sink,
                        diagnostics ? &*outcome.feed_diagnostics : nullptr);
  }
  outcome.notification = finish_notification_run(run);
  outcome.program_status_change =
      take_program_status_change(terminal::agent_status_table(state.grid));

  const uint64_t after =
      screen_generation(state.grid, diagnostics ? &outcome.generation_read_after : nullptr);
  outcome.screen_changed = after != before;
  if (outcome.screen_changed && context.agent_tool_type == AgentToolType::Claude) {
    outcome.screen_prompt = detect_screen_prompt(visible_screen_text(state.grid));
  }
  return outcome;
}

}  // namespace plax
