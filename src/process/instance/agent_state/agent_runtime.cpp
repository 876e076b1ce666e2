#include "process/instance/agent_state/agent_runtime.hpp"

namespace plax {
namespace {

/// Clears a set state with one recorded change; true when something was recorded.
bool clear_state(AgentRuntime& runtime, AgentStateDispatcher& dispatcher) {
  if (!runtime.idle && !runtime.planning && !runtime.blocked) return false;
  runtime.idle = runtime.planning = runtime.blocked = false;
  return record_agent_state(runtime, dispatcher, AgentStateValue::of(false, false, false));
}

}  // namespace

bool record_agent_state(AgentRuntime& runtime, AgentStateDispatcher& dispatcher,
                        AgentStateValue value) {
  if (!value.is_change()) return false;
  runtime.sequence = runtime.sequence == UINT64_MAX ? 1 : runtime.sequence + 1;
  return dispatcher.record(runtime.run_epoch, runtime.sequence, value);
}

RunEpochAcceptance start_agent_run(PoisonMutex<AgentRuntime>& runtime,
                                   AgentStateDispatcher& dispatcher, uint64_t epoch,
                                   AgentClock::time_point now) {
  RunEpochAcceptance acceptance = RunEpochAcceptance::Refused;
  {
    auto locked = runtime.lock();
    if (!locked) return acceptance;
    AgentRuntime& state = **locked;
    acceptance = accept_run_epoch(epoch, state.run_epoch);
    if (acceptance == RunEpochAcceptance::AcceptedWithReset) {
      // The selection prompt's start stays; with its end cleared the window is closed.
      const auto selection_prompt_since = state.selection_prompt_since;
      state = AgentRuntime{};
      state.selection_prompt_since = selection_prompt_since;
      state.run_epoch = epoch;
      state.activity_at = now;
    }
  }
  if (acceptance != RunEpochAcceptance::Refused) dispatcher.configure(epoch, std::nullopt);
  return acceptance;
}

bool reset_agent_runtime_at_end_of_output(AgentRuntime& runtime, AgentStateDispatcher& dispatcher) {
  runtime.idle_suppressed_until.reset();
  runtime.idle_latched = false;
  runtime.idle_armed = false;
  runtime.prompt_present = false;
  runtime.selection_prompt_present = false;
  runtime.selection_prompt_until.reset();
  runtime.program_activity = 0;
  runtime.program_attention_kind = kNoProgramAttention;
  return clear_state(runtime, dispatcher);
}

bool note_delivered_input(AgentRuntime& runtime, AgentStateDispatcher& dispatcher,
                          AgentClock::time_point now) {
  runtime.idle_suppressed_until = now + kIdleSuppressionAfterInput;
  runtime.idle_armed = false;
  runtime.activity_at = now;
  runtime.byte_buffer.reset();
  runtime.idle_latched = false;
  return clear_state(runtime, dispatcher);
}

}  // namespace plax
