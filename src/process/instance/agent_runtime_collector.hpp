#pragma once

// The output collector's hold on a run's agent state: each fed batch becomes findings for
// the analyzer, quiet spells tick its idle clock, and the end of output clears it. It acts
// only while the analyzer still belongs to the run the collector was set up for.

#include <cstdint>
#include <memory>
#include <optional>

#include "process/instance/agent_link.hpp"
#include "process/instance/agent_runtime/agent_batch_findings.hpp"
#include "process/instance/feed_output_batch.hpp"

namespace plax {

/// How a tool's activity shows in its output.
AgentActivityKind agent_activity_kind(AgentToolType tool);

class AgentRuntimeCollector {
 public:
  AgentRuntimeCollector(std::shared_ptr<AgentLink> agent, uint64_t run_epoch);

  /// The findings of a fed batch, for a process of tool `tool` (absent = generic). The title
  /// and the screen prompt it may replace come from the output events' title step (`titles`);
  /// without one the batch carries no title update.
  static AgentBatchFindings findings_of(const FeedBatchOutcome& outcome,
                                        std::optional<AgentToolType> tool,
                                        const std::optional<TitleFindings>& titles);
  /// Applies a fed batch and dispatches a change.
  void batch_fed(const FeedBatchOutcome& outcome, std::optional<AgentToolType> tool,
                 const std::optional<TitleFindings>& titles, AgentClock::time_point now);
  /// No output for a while: one tick of the idle clock.
  void idle_pass(AgentClock::time_point now);
  /// The run's output has ended.
  void output_ended();

 private:
  std::shared_ptr<AgentLink> agent_;
  uint64_t run_epoch_;
  bool stale_logged_ = false;
};

}  // namespace plax
