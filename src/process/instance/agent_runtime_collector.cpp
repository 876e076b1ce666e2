#include "process/instance/agent_runtime_collector.hpp"

#include "process/instance/agent_runtime/agent_runtime_update.hpp"
#include "process/instance/notification_run.hpp"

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
                                                      std::optional<AgentToolType> tool) {
  const AgentToolType tool_type = tool.value_or(AgentToolType::Generic);
  AgentBatchFindings findings;
  findings.activity_kind = agent_activity_kind(tool_type);
  findings.screen_changed = outcome.screen_changed;
  findings.screen_prompt = static_cast<ScreenPromptState>(outcome.screen_prompt);

  if (const auto& title = outcome.notification.results.title) {
    const bool codex = tool_type == AgentToolType::Codex;
    if (title->title.empty()) {
      if (codex) findings.screen_prompt = kScreenPromptNone;
      findings.title_changed = title_.has_value();
      title_.reset();
      findings.title_state = TitleState::Cleared;
    } else {
      const bool requests_action = codex && title_requests_action(title->title);
      if (codex)
        findings.screen_prompt = requests_action ? kScreenPromptPermission : kScreenPromptNone;
      findings.title_changed = title_ != title->title;
      title_ = title->title;
      if (requests_action) {
        findings.title_state = TitleState::RequestsAction;
      } else {
        findings.title_state =
            findings.title_changed ? TitleState::SetChanged : TitleState::SetUnchanged;
        if (findings.activity_kind == AgentActivityKind::TitleWord) {
          findings.title_word = title_word_of(title->title);
        }
      }
    }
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
                                      AgentClock::time_point now) {
  const AgentBatchFindings findings = findings_of(outcome, tool);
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
