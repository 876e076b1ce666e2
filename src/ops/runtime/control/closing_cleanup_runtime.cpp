#include "ops/runtime/control/closing_cleanup_runtime.hpp"

namespace plax {

void InputWorkerClosingRuntime::close_project_gate(int64_t project_id) {
  if (hooks_.close_project_gate) hooks_.close_project_gate(project_id);
}

void InputWorkerClosingRuntime::forget_timer_ids(std::span<const int64_t> timer_ids) {
  if (hooks_.forget_timer_ids && !timer_ids.empty()) hooks_.forget_timer_ids(timer_ids);
}

uint64_t InputWorkerClosingRuntime::cancel_queued_deliveries(
    const agent_channels::ClosingSets& closing) {
  return workers_.cancel_closing_deliveries(closing);
}

void InputWorkerClosingRuntime::publish_timer_state_changed() {
  if (hooks_.publish_timer_state_changed) hooks_.publish_timer_state_changed();
}

}  // namespace plax
