#include "process/manager/exit_claim.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "process/instance/process_diagnostics.hpp"
#include "process/instance/process_exit.hpp"

namespace plax {

std::optional<PendingExitTransition> log_exit_transition(ProcessInstance& instance) {
  std::optional<PendingExitTransition> taken =
      std::exchange(instance.pending_exit_transition, std::nullopt);
  if (!taken) return taken;
  auto snapshot = process_diagnostic_snapshot(instance);
  nlohmann::ordered_json transition;
  transition["transitionId"] = taken->transition_id;
  transition["exitCode"] = taken->exit_code;
  transition["status"] = process_status_wire_name(taken->status);
  transition["crashed"] = taken->crashed;
  transition["shouldAutoRestart"] = taken->should_auto_restart;
  transition["fanout"] = exit_fanout_summary(taken->fanout);
  nlohmann::ordered_json details;
  details["process"] = snapshot ? std::move(*snapshot) : nlohmann::ordered_json(snapshot.error());
  details["transition"] = std::move(transition);
  log_raw_line(fmt::format("[process-exit-transition] event=consumed details={}",
                           details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  return taken;
}

std::optional<PendingExitTransition> process_exit_claim(ProcessInstance& instance,
                                                        uint64_t transition_id) {
  if (auto polled = poll_process_exit(instance); !polled) {
    log_line(fmt::format("Process {}", instance.process_id), polled.error());
  }
  if (!instance.pending_exit_transition ||
      instance.pending_exit_transition->transition_id != transition_id) {
    return std::nullopt;
  }
  return log_exit_transition(instance);
}

}  // namespace plax
