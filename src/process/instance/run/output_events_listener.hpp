#pragma once

// The listener a run's output pump hands each batch to: it answers the terminal questions
// the batch asked through the run's input writer, derives the batch's events and passes
// every call on to the next listener.

#include <chrono>
#include <memory>
#include <vector>

#include "process/instance/output_events/output_events.hpp"
#include "process/instance/run/output_pump.hpp"
#include "process/pty/pty_writer/pty_writer.hpp"

namespace plax {

class OutputEventsListener final : public OutputPumpListener {
 public:
  /// `writer` answers the terminal questions (absent: none are answered); `dark_background`
  /// picks the colour scheme of the answers (absent: dark).
  OutputEventsListener(OutputEventProcess process, OutputEventLinks links,
                       std::shared_ptr<PtyWriter> writer, SharedFlag dark_background,
                       std::shared_ptr<OutputPumpListener> next,
                       std::chrono::steady_clock::time_point started);

  void batch_fed(const FeedBatchOutcome& outcome,
                 std::vector<terminal::TerminalEvent> queries) override;
  std::optional<TitleFindings> title_findings() const override { return results_.title_findings(); }
  void terminal_changes_published(const terminal::PatchStreamUpdate& update) override;
  void batch_failed(std::size_t first_chunk_bytes, std::string_view reason) override;
  void output_idle() override;

  /// What the last batch's steps found, for the agent state.
  const OutputEventResults& last_results() const { return results_; }

 private:
  OutputEventProcess process_;
  OutputEventLinks links_;
  std::shared_ptr<PtyWriter> writer_;
  SharedFlag dark_background_;
  std::shared_ptr<OutputPumpListener> next_;
  OutputEventMemory memory_;
  OutputEventResults results_;
  /// The last batch showed new text: output activity is signalled once it is published.
  bool activity_pending_ = false;
};

/// The listener of the instance's current run (instance lock held), answering through the
/// run's writer. Hand it to the run's output collection as its listener.
std::shared_ptr<OutputEventsListener> make_output_events_listener(
    const ProcessInstance& instance, OutputEventLinks links,
    std::shared_ptr<OutputPumpListener> next = nullptr);

}  // namespace plax
