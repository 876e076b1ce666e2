#pragma once

// The runtime side of cancelling timers for closing processes, over the per-target input
// workers: queued deliveries of closing projects, processes and actors are cancelled there.
// The project gates, the timer worker's id set and the change announcement are reached
// through the functions given.

#include <cstdint>
#include <functional>
#include <span>

#include "ops/runtime/control/input_target_workers.hpp"
#include "todo_db/closing_timer_cancellation.hpp"

namespace plax {

struct ClosingCleanupHooks {
  std::function<void(int64_t project_id)> close_project_gate;
  std::function<void(std::span<const int64_t> timer_ids)> forget_timer_ids;
  std::function<void()> publish_timer_state_changed;
};

class InputWorkerClosingRuntime final : public agent_channels::ClosingCleanupRuntime {
 public:
  InputWorkerClosingRuntime(InputTargetWorkers& workers, ClosingCleanupHooks hooks)
      : workers_(workers), hooks_(std::move(hooks)) {}

  void close_project_gate(int64_t project_id) override;
  void forget_timer_ids(std::span<const int64_t> timer_ids) override;
  uint64_t cancel_queued_deliveries(const agent_channels::ClosingSets& closing) override;
  void publish_timer_state_changed() override;

 private:
  InputTargetWorkers& workers_;
  ClosingCleanupHooks hooks_;
};

}  // namespace plax
