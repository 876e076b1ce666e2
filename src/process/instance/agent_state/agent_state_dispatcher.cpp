#include "process/instance/agent_state/agent_state_dispatcher.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "common/log.hpp"
#include "process/instance/agent_state/run_epoch_acceptance.hpp"

namespace plax {

namespace {

constexpr std::string_view kAgentStateChanged = "agent-state-changed";

struct PendingState {
  uint64_t run_epoch = 0;
  uint64_t sequence = 0;
  AgentStateValue value;
};

/// Whether `next` is not older than `last` in wrapping order.
bool newer_sequence(uint64_t last, uint64_t next) {
  if (next == last) return false;
  if (last == 0) return true;
  uint64_t distance = next - last;
  if (next <= last) distance -= 1;
  return distance < (uint64_t{1} << 63);
}

}  // namespace

struct AgentStateDispatcher::Shared {
  explicit Shared(int64_t id) : process_id(id) {}

  const int64_t process_id;
  std::mutex state_lock;
  std::optional<PendingState> pending;
  uint64_t current_run_epoch = 0;
  uint64_t last_sequence = 0;
  std::shared_ptr<const AgentStateEventEmitter> emitter;
  bool active = false;
  std::mutex emission_lock;

  // The capacity-1 wake channel to the worker.
  std::mutex wake_lock;
  std::condition_variable wake_signal;
  bool wake_pending = false;
  bool wake_closed = false;
};

std::string agent_state_changed_payload(int64_t process_id, bool planning, bool idle,
                                        bool blocked) {
  nlohmann::ordered_json payload;
  payload["processId"] = process_id;
  payload["planning"] = planning;
  payload["thinking"] = false;
  payload["idle"] = idle;
  payload["blocked"] = blocked;
  return payload.dump();
}

std::string agent_state_dispatch_thread_name(int64_t process_id) {
  std::string name = fmt::format("agent-state-dispatch-{}", process_id);
  if (name.size() > 15) name = fmt::format("agent-st-{}", process_id);
  if (name.size() > 15) name.resize(15);
  return name;
}

AgentStateDispatcher::AgentStateDispatcher(int64_t process_id)
    : shared_(std::make_shared<Shared>(process_id)) {}

AgentStateDispatcher::~AgentStateDispatcher() { shutdown(); }

bool AgentStateDispatcher::configure(uint64_t epoch,
                                     std::optional<AgentStateEventEmitter> emitter) {
  {
    std::scoped_lock locks(shared_->emission_lock, shared_->state_lock);
    const RunEpochAcceptance acceptance = accept_run_epoch(epoch, shared_->current_run_epoch);
    if (acceptance == RunEpochAcceptance::Refused) return false;
    if (acceptance == RunEpochAcceptance::AcceptedWithReset) {
      shared_->current_run_epoch = epoch;
      shared_->last_sequence = 0;
      shared_->pending.reset();
    }
    if (emitter) {
      shared_->emitter = std::make_shared<const AgentStateEventEmitter>(std::move(*emitter));
    }
    shared_->active = true;
  }
  dispatch();
  return true;
}

bool AgentStateDispatcher::record(uint64_t run_epoch, uint64_t sequence, AgentStateValue value) {
  if (!value.is_change()) return false;
  std::lock_guard state(shared_->state_lock);
  if (!shared_->active || shared_->current_run_epoch != run_epoch ||
      !newer_sequence(shared_->last_sequence, sequence)) {
    return false;
  }
  shared_->last_sequence = sequence;
  shared_->pending = PendingState{run_epoch, sequence, value};
  return true;
}

void AgentStateDispatcher::dispatch() {
  {
    std::lock_guard state(shared_->state_lock);
    if (!shared_->pending || !shared_->emitter) return;
  }
  std::optional<std::string> fell_back;
  {
    std::lock_guard handle(handle_lock_);
    if (worker_ == Worker::None) {
      {
        std::lock_guard wake(shared_->wake_lock);
        shared_->wake_pending = true;
        shared_->wake_closed = false;
      }
      try {
        thread_ = std::thread([shared = shared_] {
          pthread_setname_np(pthread_self(),
                             agent_state_dispatch_thread_name(shared->process_id).c_str());
          run_worker(*shared);
        });
        worker_ = Worker::Running;
      } catch (const std::system_error& error) {
        worker_ = Worker::Inline;
        fell_back = fmt::format("worker spawn failed: {}", error.what());
      }
    } else if (worker_ == Worker::Running) {
      std::lock_guard wake(shared_->wake_lock);
      shared_->wake_pending = true;
      shared_->wake_signal.notify_one();
    }
    if (worker_ == Worker::Running) return;
  }
  if (fell_back) {
    log_line(
        fmt::format("Process {}", shared_->process_id),
        fmt::format("Agent state dispatcher {}; using ordered synchronous delivery", *fell_back));
  }
  emit_pending(*shared_);
}

void AgentStateDispatcher::emit_pending(Shared& shared) {
  while (true) {
    PendingState taken;
    {
      std::lock_guard state(shared.state_lock);
      if (!shared.emitter || !shared.pending) return;
      taken = *shared.pending;
      shared.pending.reset();
    }
    std::lock_guard emission(shared.emission_lock);
    std::shared_ptr<const AgentStateEventEmitter> emitter;
    {
      std::lock_guard state(shared.state_lock);
      // A newer state or a new run since it was taken makes this one stale.
      if (!shared.active || taken.run_epoch != shared.current_run_epoch ||
          taken.sequence != shared.last_sequence || !shared.emitter) {
        continue;
      }
      emitter = shared.emitter;
    }
    // Emitter errors leave the state delivered.
    (void)(*emitter)(kAgentStateChanged,
                     agent_state_changed_payload(shared.process_id, taken.value.planning != 0,
                                                 taken.value.idle != 0, taken.value.blocked != 0));
  }
}

void AgentStateDispatcher::run_worker(Shared& shared) {
  while (true) {
    {
      std::unique_lock wake(shared.wake_lock);
      shared.wake_signal.wait(wake, [&] { return shared.wake_pending || shared.wake_closed; });
      if (shared.wake_closed) return;
      shared.wake_pending = false;
    }
    emit_pending(shared);
  }
}

void AgentStateDispatcher::shutdown() {
  {
    std::scoped_lock locks(shared_->emission_lock, shared_->state_lock);
    shared_->active = false;
    shared_->pending.reset();
    shared_->emitter.reset();
  }
  std::thread worker;
  {
    std::lock_guard handle(handle_lock_);
    worker = std::move(thread_);
    worker_ = Worker::None;
    std::lock_guard wake(shared_->wake_lock);
    shared_->wake_closed = true;
    shared_->wake_signal.notify_all();
  }
  if (worker.joinable()) worker.join();
}

bool AgentStateDispatcher::has_worker() const {
  std::lock_guard handle(handle_lock_);
  return worker_ == Worker::Running;
}

}  // namespace plax
