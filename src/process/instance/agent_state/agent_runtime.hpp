#pragma once

// The per-process agent state analyzer: what the output, the idle clock and delivered input
// say about whether the agent is planning, idle or blocked, and the state last handed to the
// dispatcher. The instance holds it behind its own lock (taken before the dispatcher's).

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/poison_mutex.hpp"
#include "process/instance/agent_state/agent_state_dispatcher.hpp"
#include "process/instance/agent_state/agent_state_value.hpp"
#include "process/instance/agent_state/run_epoch_acceptance.hpp"

namespace plax {

using AgentClock = std::chrono::steady_clock;

/// After delivered input the idle report waits this long.
inline constexpr auto kIdleSuppressionAfterInput = std::chrono::seconds(10);

inline constexpr uint8_t kNoProgramAttention = 255;

struct AgentRuntime {
  std::optional<std::vector<uint8_t>> byte_buffer;
  std::optional<AgentClock::time_point> activity_at;
  std::optional<AgentClock::time_point> visible_change_at;
  std::optional<AgentClock::time_point> idle_suppressed_until;
  std::optional<AgentClock::time_point> selection_prompt_since;
  std::optional<AgentClock::time_point> selection_prompt_until;
  /// The output run this analyzer belongs to; 0 = none yet.
  uint64_t run_epoch = 0;
  /// The number of the last state handed to the dispatcher; 0 after a reset.
  uint64_t sequence = 0;
  bool idle = false;
  bool planning = false;
  bool blocked = false;
  bool idle_latched = false;
  bool idle_armed = false;
  bool prompt_present = false;
  bool selection_prompt_present = false;
  bool program_status_seen = false;
  /// 0 none, 1 idle, 2 blocked, 3 working.
  uint8_t program_activity = 0;
  uint8_t program_attention_kind = kNoProgramAttention;
  /// 0 never set, 1 set, 2 cleared.
  uint8_t title_presence = 0;
  /// 0 working, 1 ready, 2 other.
  uint8_t title_word = 2;
};

/// Numbers `value` and hands it to `dispatcher`; called with the runtime's lock held.
/// True when the dispatcher took it (the caller then dispatches after unlocking).
bool record_agent_state(AgentRuntime& runtime, AgentStateDispatcher& dispatcher,
                        AgentStateValue value);

/// A new output run: resets the analyzer when `epoch` is accepted, then configures the
/// dispatcher for it without an emitter. Returns the acceptance against the analyzer.
RunEpochAcceptance start_agent_run(PoisonMutex<AgentRuntime>& runtime,
                                   AgentStateDispatcher& dispatcher, uint64_t epoch,
                                   AgentClock::time_point now);

/// The end of output: the prompt, idle and attention memory goes, and a set state is cleared
/// with one recorded change. `runtime` is already locked for its run; true when a change
/// was recorded (the caller dispatches after unlocking).
bool reset_agent_runtime_at_end_of_output(AgentRuntime& runtime, AgentStateDispatcher& dispatcher);

/// Input reached the program: it is neither idle, planning nor blocked any more, and idleness
/// is not reported for a while. True when a change was recorded.
bool note_delivered_input(AgentRuntime& runtime, AgentStateDispatcher& dispatcher,
                          AgentClock::time_point now);

/// Submits one input through `submit` (which returns an expected-like result, passed back
/// unchanged). While the analyzer belongs to `run_epoch`, the submission runs under its lock
/// and a successful one counts as delivered input.
template <typename Submit>
auto deliver_input_with_agent_runtime(PoisonMutex<AgentRuntime>& runtime,
                                      AgentStateDispatcher& dispatcher, uint64_t run_epoch,
                                      Submit&& submit) -> decltype(submit()) {
  std::optional<PoisonMutex<AgentRuntime>::Guard> guard;
  if (auto locked = runtime.lock(); locked && (*locked)->run_epoch == run_epoch) {
    guard.emplace(std::move(*locked));
  }
  if (!guard) return submit();
  auto result = submit();
  if (!result) return result;
  const bool recorded = note_delivered_input(**guard, dispatcher, AgentClock::now());
  guard.reset();
  if (recorded) dispatcher.dispatch();
  return result;
}

}  // namespace plax
