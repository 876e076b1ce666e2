#include "process/instance/run/output_events_listener.hpp"

#include "process/instance/query_replies/terminal_query_replies.hpp"

namespace plax {

using Clock = std::chrono::steady_clock;

OutputEventsListener::OutputEventsListener(OutputEventProcess process, OutputEventLinks links,
                                           std::shared_ptr<PtyWriter> writer,
                                           SharedFlag dark_background,
                                           std::shared_ptr<OutputPumpListener> next,
                                           Clock::time_point started)
    : process_(std::move(process)),
      links_(std::move(links)),
      writer_(std::move(writer)),
      dark_background_(std::move(dark_background)),
      next_(std::move(next)),
      memory_(started) {}

void OutputEventsListener::batch_fed(const FeedBatchOutcome& outcome,
                                     std::vector<terminal::TerminalEvent> queries) {
  const bool dark = !dark_background_ || dark_background_->load();
  std::vector<std::string> clipboard;
  if (writer_) {
    terminal::TerminalEventCollector sink = collect_terminal_queries(std::move(queries), dark);
    answer_terminal_queries(*writer_, sink);
    clipboard = sink.take_clipboard_writes();
  }
  results_ = derive_output_events(process_, links_, memory_, outcome, clipboard, Clock::now());
  activity_pending_ = outcome.visible_text && outcome.screen_changed;
  // The next listener gets no questions: they are answered here.
  if (next_) next_->batch_fed(outcome, {});
}

void OutputEventsListener::terminal_changes_published(const terminal::PatchStreamUpdate& update) {
  if (next_) next_->terminal_changes_published(update);
  if (activity_pending_) {
    emit_output_activity(process_, links_.emitter.get(), memory_, true, true, Clock::now());
    activity_pending_ = false;
  }
}

void OutputEventsListener::batch_failed(std::size_t first_chunk_bytes, std::string_view reason) {
  activity_pending_ = false;
  if (next_) next_->batch_failed(first_chunk_bytes, reason);
}

void OutputEventsListener::output_idle() {
  if (next_) next_->output_idle();
}

std::shared_ptr<OutputEventsListener> make_output_events_listener(
    const ProcessInstance& instance, OutputEventLinks links,
    std::shared_ptr<OutputPumpListener> next) {
  std::shared_ptr<PtyWriter> writer;
  if (instance.pty_session && instance.pty_session->writer) {
    writer = instance.pty_session->writer->writer;
  }
  return std::make_shared<OutputEventsListener>(output_event_process(instance), std::move(links),
                                                std::move(writer), instance.dark_background,
                                                std::move(next), Clock::now());
}

}  // namespace plax
