#include "process/instance/agent_runtime_collector.hpp"

#include "process/instance/agent_runtime/agent_runtime_update.hpp"

namespace plax {

AgentActivityKind agent_activity_kind(AgentToolType tool) {
  switch (tool) {
    case AgentToolType::Amp:
      return AgentActivityKind::TitleOnly;
    case AgentToolType::Codex:
      return AgentActivityKind::TitleOnceShown;
    case AgentToolType::Gemini:
      return AgentActivityKind::TitleWord;
    default:
      return AgentActivityKind::Default;
  }
}

AgentRuntimeCollector::AgentRuntimeCollector(std::shared_ptr<AgentLink> agent, uint64_t run_epoch)
    : agent_(std::move(agent)), run_epoch_(run_epoch) {}

AgentBatchFindings AgentRuntimeCollector::findings_of(const FeedBatchOutcome& outcome,
                                                      std::optional<AgentToolType> tool,
                                                      const std::optional<TitleFindings>& titles) {
  AgentBatchFindings findings;
  findings.activity_kind = agent_activity_kind(tool.value_or(AgentToolType::Generic));
  findings.screen_changed = outcome.screen_changed;
  findings.screen_prompt = static_cast<ScreenPromptState>(outcome.screen_prompt);
  if (titles) {
    findings.screen_prompt = titles->screen_prompt;
    findings.title_state = titles->title_state;
    findings.title_changed = titles->title_changed;
    findings.title_word = titles->title_word;
  }

  if (const auto& change = outcome.program_status_change) {
    ProgramStatusFindings status;
    status.activity = static_cast<uint8_t>(change->summary.activity);
    status.attention_kind =
        change->summary.attention ? static_cast<uint8_t>(*change->summary.attention) : 255;
    status.updates = change->counters[0];
    status.updates_to_idle = change->counters[1];
    findings.program_status = status;
  }
  return findings;
}

void AgentRuntimeCollector::batch_fed(const FeedBatchOutcome& outcome,
                                      std::optional<AgentToolType> tool,
                                      const std::optional<TitleFindings>& titles,
                                      AgentClock::time_point now) {
  const AgentBatchFindings findings = findings_of(outcome, tool, titles);
  bool recorded = false;
  {
    auto locked = lock_agent_runtime_for_epoch(*agent_->runtime(), run_epoch_, agent_->process_id(),
                                               stale_logged_);
    if (!locked) return;
    recorded = apply_agent_batch_findings(**locked, *agent_->dispatcher(), findings, now);
  }
  if (recorded) agent_->dispatcher()->dispatch();
}

void AgentRuntimeCollector::idle_pass(AgentClock::time_point now) {
  bool recorded = false;
  {
    auto locked = lock_agent_runtime_for_epoch(*agent_->runtime(), run_epoch_, agent_->process_id(),
                                               stale_logged_);
    if (!locked) return;
    recorded = apply_agent_idle_pass(**locked, *agent_->dispatcher(), now);
  }
  if (recorded) agent_->dispatcher()->dispatch();
}

void AgentRuntimeCollector::output_ended() {
  bool recorded = false;
  {
    auto locked = lock_agent_runtime_for_epoch(*agent_->runtime(), run_epoch_, agent_->process_id(),
                                               stale_logged_);
    if (!locked) return;
    recorded = reset_agent_runtime_at_end_of_output(**locked, *agent_->dispatcher());
  }
  if (recorded) agent_->dispatcher()->dispatch();
}

}  // namespace plax
