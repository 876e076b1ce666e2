#include "process/instance/feed_output_batch.hpp"

#include <algorithm>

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

/// Whether the newest `appended` bytes of the ring hold more than spaces (the ring keeps no
/// control bytes, so tabs and line ends never reach it). Only the bytes the ring still keeps
/// are looked at.
bool wrote_visible_text(const notification::RecentTextRing& ring, uint64_t appended) {
  const std::string_view text = ring.text();
  const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(appended, text.size()));
  return text.substr(text.size() - length).find_first_not_of(' ') != std::string_view::npos;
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
  const uint64_t text_before = parser.parser.text_ring().appended_bytes();
  NotificationRun run = begin_notification_run(parser, context.bytes, diagnostics);
  if (!context.bytes.empty()) {
    if (diagnostics) outcome.feed_diagnostics.emplace();
    feed_process_output(state, context.bytes, reply_sink != nullptr || diagnostics, reply_sink,
                        diagnostics ? &*outcome.feed_diagnostics : nullptr);
  }
  outcome.notification = finish_notification_run(run);
  outcome.batch_bytes = context.bytes.size();
  outcome.visible_text = wrote_visible_text(
      parser.parser.text_ring(), parser.parser.text_ring().appended_bytes() - text_before);
  if (context.notification_parser != nullptr) outcome.recent_text = &parser.parser.text_ring();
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
