#pragma once

// How output moves the agent state: each batch's findings, and the idle clock that reports
// an agent idle once nothing counted as activity for a while. The collector of a run holds
// the analyzer only while it still belongs to the run the collector was set up for.

#include <cstdint>
#include <optional>

#include "common/poison_mutex.hpp"
#include "process/instance/agent_runtime/agent_batch_findings.hpp"
#include "process/instance/agent_state/agent_runtime.hpp"

namespace plax {

/// Quiet longer than this makes an agent idle (exactly this long is not enough).
inline constexpr auto kAgentIdleAfter = std::chrono::seconds(5);
/// A selection prompt that went away within this long keeps its window open.
inline constexpr auto kSelectionPromptWindow = std::chrono::seconds(10);

/// The analyzer locked for the collector's run; nothing when no run epoch was captured,
/// the lock is poisoned or the analyzer has moved on to another run. The last case is
/// logged once per collector, through `logged`.
std::optional<PoisonMutex<AgentRuntime>::Guard> lock_agent_runtime_for_epoch(
    PoisonMutex<AgentRuntime>& runtime, std::optional<uint64_t> captured_epoch, int64_t process_id,
    bool& logged);

/// One tick of the idle clock: the idle state value once the quiet spell is over and a
/// previous tick armed it, else no change. The first qualifying tick only arms.
AgentStateValue agent_runtime_idle_tick(AgentRuntime& runtime, AgentClock::time_point now);

/// Applies one batch's findings (analyzer locked); true when a change was recorded, and
/// the caller then dispatches after unlocking.
bool apply_agent_batch_findings(AgentRuntime& runtime, AgentStateDispatcher& dispatcher,
                                const AgentBatchFindings& findings, AgentClock::time_point now);

/// The collector's idle pass (analyzer locked): ticks the clock and records a change;
/// true when one was recorded.
bool apply_agent_idle_pass(AgentRuntime& runtime, AgentStateDispatcher& dispatcher,
                           AgentClock::time_point now);

}  // namespace plax
