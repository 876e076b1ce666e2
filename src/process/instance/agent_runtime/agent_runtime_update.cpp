#include "process/instance/agent_runtime/agent_runtime_update.hpp"

#include "common/log.hpp"
#include "common/unicode_text.hpp"

namespace plax {
namespace {

enum class Decision { Active, Ready, None };

struct OutputDecision {
  Decision decision = Decision::None;
  bool visible = false;
};

constexpr OutputDecision kNone{};

bool program_busy(uint8_t activity) { return activity == 2 || activity == 3; }

bool title_updated(TitleState state) {
  return state == TitleState::SetUnchanged || state == TitleState::SetChanged ||
         state == TitleState::Cleared;
}

bool title_set(TitleState state) {
  return state == TitleState::SetUnchanged || state == TitleState::SetChanged;
}

void note_prompt(AgentRuntime& runtime, ScreenPromptState state, AgentClock::time_point now) {
  if (state == kScreenPromptNotEvaluated) return;
  const bool had_prompt = runtime.prompt_present;
  const bool had_selection = runtime.selection_prompt_present;
  runtime.prompt_present = state != kScreenPromptNone;
  runtime.selection_prompt_present = state == kScreenPromptSelection;
  if (had_prompt && had_selection) {
    runtime.selection_prompt_since = now;
    if (state == kScreenPromptNone) {
      runtime.selection_prompt_until = now;
    } else {
      runtime.selection_prompt_until.reset();
    }
  } else if (state == kScreenPromptNone && runtime.selection_prompt_until) {
    const bool recent = runtime.selection_prompt_since &&
                        now - *runtime.selection_prompt_since < kSelectionPromptWindow;
    if (recent) {
      runtime.selection_prompt_until = now;
    } else {
      runtime.selection_prompt_until.reset();
    }
  } else {
    runtime.selection_prompt_until.reset();
  }
}

void note_title(AgentRuntime& runtime, const AgentBatchFindings& findings) {
  const bool word_tool = findings.activity_kind == AgentActivityKind::TitleWord;
  if (!word_tool) runtime.title_word = static_cast<uint8_t>(TitleWord::Other);
  if (!title_updated(findings.title_state)) return;
  const bool set = title_set(findings.title_state);
  runtime.title_presence = set ? 1 : 2;
  if (findings.activity_kind == AgentActivityKind::TitleOnly && set) {
    runtime.idle_suppressed_until.reset();
  }
  if (word_tool) {
    runtime.title_word = static_cast<uint8_t>(set ? findings.title_word : TitleWord::Other);
  }
}

OutputDecision screen_decision(bool screen_changed) {
  return screen_changed ? OutputDecision{Decision::Active, true} : kNone;
}

OutputDecision decide(const AgentRuntime& runtime, const AgentBatchFindings& findings) {
  const bool updated = title_updated(findings.title_state);
  const bool new_visible = findings.screen_changed && !runtime.visible_change_at;
  switch (findings.activity_kind) {
    case AgentActivityKind::Default:
      return screen_decision(findings.screen_changed);
    case AgentActivityKind::TitleOnly:
      return updated ? OutputDecision{Decision::Active, new_visible} : kNone;
    case AgentActivityKind::TitleOnceShown:
      if (updated) return {Decision::Active, new_visible};
      if (findings.title_state == TitleState::RequestsAction && findings.title_changed) {
        return kNone;
      }
      return runtime.title_presence == 0 ? screen_decision(findings.screen_changed) : kNone;
    case AgentActivityKind::TitleWord:
      switch (static_cast<TitleWord>(runtime.title_word)) {
        case TitleWord::Working:
          return {Decision::Active, findings.screen_changed};
        case TitleWord::Ready:
          return {Decision::Ready, new_visible};
        case TitleWord::Other:
          return screen_decision(findings.screen_changed);
      }
  }
  return kNone;
}

void make_only_idle(AgentRuntime& runtime) {
  runtime.idle = true;
  runtime.planning = false;
  runtime.blocked = false;
}

/// Returns whether the tick reported becoming idle.
bool apply_decision(AgentRuntime& runtime, OutputDecision decision, AgentClock::time_point now) {
  switch (decision.decision) {
    case Decision::Active:
      runtime.idle_armed = false;
      runtime.activity_at = now;
      runtime.byte_buffer.reset();
      if (decision.visible) runtime.visible_change_at = now;
      runtime.idle_latched = false;
      runtime.idle = runtime.planning = runtime.blocked = false;
      return false;
    case Decision::Ready:
      if (decision.visible) runtime.visible_change_at = now;
      runtime.idle_suppressed_until.reset();
      runtime.idle_latched = true;
      runtime.idle_armed = false;
      make_only_idle(runtime);
      return false;
    case Decision::None:
      return agent_runtime_idle_tick(runtime, now).is_change();
  }
  return false;
}

void apply_program_status(AgentRuntime& runtime, const ProgramStatusFindings& status,
                          AgentClock::time_point now) {
  if (status.updates != 0) runtime.program_status_seen = true;
  const uint8_t previous = runtime.program_activity;
  runtime.program_activity = status.activity;
  runtime.program_attention_kind = status.attention_kind;
  switch (status.activity) {
    case 0:
    case 1:
      if (!program_busy(previous) && status.updates_to_idle == 0) return;
      runtime.idle_suppressed_until.reset();
      runtime.idle_latched = true;
      runtime.idle_armed = false;
      make_only_idle(runtime);
      return;
    case 2:
      runtime.idle_suppressed_until.reset();
      runtime.idle_armed = false;
      runtime.blocked = true;
      runtime.idle = false;
      runtime.planning = false;
      return;
    case 3:
      runtime.idle_suppressed_until.reset();
      runtime.idle_armed = false;
      runtime.activity_at = now;
      runtime.byte_buffer.reset();
      // Planning is the analyzer's own view; a working program does not end it.
      runtime.idle = false;
      runtime.blocked = false;
      return;
    default:
      return;
  }
}

}  // namespace

TitleWord title_word_of(std::string_view title) {
  const std::string_view rest = text::trim_white_space_start(title);
  std::size_t letters = 0;
  while (letters < rest.size() && ((rest[letters] >= 'a' && rest[letters] <= 'z') ||
                                   (rest[letters] >= 'A' && rest[letters] <= 'Z'))) {
    ++letters;
  }
  const std::string word = text::ascii_lower(rest.substr(0, letters));
  if (word == "working") return TitleWord::Working;
  if (word == "ready") return TitleWord::Ready;
  return TitleWord::Other;
}

std::optional<PoisonMutex<AgentRuntime>::Guard> lock_agent_runtime_for_epoch(
    PoisonMutex<AgentRuntime>& runtime, std::optional<uint64_t> captured_epoch, int64_t process_id,
    bool& logged) {
  if (!captured_epoch) return std::nullopt;
  auto locked = runtime.lock();
  if (!locked) return std::nullopt;
  const uint64_t current = (*locked)->run_epoch;
  if (current != *captured_epoch) {
    if (!logged) {
      logged = true;
      log_info(fmt::format("Process {}", process_id),
               "Rejecting stale agent runtime collector mutation: captured_run_epoch={}, "
               "current_run_epoch={}",
               *captured_epoch, current);
    }
    return std::nullopt;
  }
  return std::move(*locked);
}

AgentStateValue agent_runtime_idle_tick(AgentRuntime& runtime, AgentClock::time_point now) {
  if (runtime.title_word == static_cast<uint8_t>(TitleWord::Working) ||
      program_busy(runtime.program_activity)) {
    runtime.idle_armed = false;
    return AgentStateValue::no_change();
  }
  if (runtime.idle_suppressed_until) {
    if (now < *runtime.idle_suppressed_until) {
      runtime.idle_armed = false;
      return AgentStateValue::no_change();
    }
    runtime.idle_suppressed_until.reset();
  }
  if (!runtime.activity_at) return AgentStateValue::no_change();
  const auto quiet =
      now > *runtime.activity_at ? now - *runtime.activity_at : AgentClock::duration::zero();
  if (quiet <= kAgentIdleAfter) {
    runtime.idle_armed = false;
    return AgentStateValue::no_change();
  }
  if (!runtime.idle_armed) {
    runtime.idle_armed = true;
    return AgentStateValue::no_change();
  }
  runtime.idle_latched = true;
  runtime.idle_armed = false;
  if (runtime.idle && !runtime.planning && !runtime.blocked) return AgentStateValue::no_change();
  make_only_idle(runtime);
  return AgentStateValue::of(false, true, false);
}

bool apply_agent_batch_findings(AgentRuntime& runtime, AgentStateDispatcher& dispatcher,
                                const AgentBatchFindings& findings, AgentClock::time_point now) {
  note_prompt(runtime, findings.screen_prompt, now);
  note_title(runtime, findings);
  const bool planning = runtime.planning;
  const bool idle = runtime.idle;
  const bool blocked = runtime.blocked;
  bool became_idle = false;
  if (!program_busy(runtime.program_activity)) {
    became_idle = apply_decision(runtime, decide(runtime, findings), now);
  }
  if (findings.program_status) apply_program_status(runtime, *findings.program_status, now);
  const bool changed = became_idle || planning != runtime.planning || idle != runtime.idle ||
                       blocked != runtime.blocked;
  if (!changed) return false;
  return record_agent_state(runtime, dispatcher,
                            AgentStateValue::of(runtime.planning, runtime.idle, runtime.blocked));
}

bool apply_agent_idle_pass(AgentRuntime& runtime, AgentStateDispatcher& dispatcher,
                           AgentClock::time_point now) {
  return record_agent_state(runtime, dispatcher, agent_runtime_idle_tick(runtime, now));
}

}  // namespace plax
