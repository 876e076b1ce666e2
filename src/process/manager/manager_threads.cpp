#include "process/manager/manager_threads.hpp"

#include <utility>

namespace plax {

void ExitDeliveryWorkerHandle::set(std::thread worker) {
  std::lock_guard lock(mutex_);
  if (thread_ && thread_->joinable()) thread_->join();
  thread_ = std::move(worker);
}

void ExitDeliveryWorkerHandle::join() {
  std::lock_guard lock(mutex_);
  std::optional<std::thread> worker = std::exchange(thread_, std::nullopt);
  if (worker && worker->joinable()) worker->join();
}

StatisticsSamplerSlot::~StatisticsSamplerSlot() {
  close_and_request_stop();
  join_stopped();
}

bool StatisticsSamplerSlot::start(std::function<void(const std::atomic<bool>& run)> body) {
  std::lock_guard lock(mutex_);
  if (closed_ || phase_ != Phase::Empty) return false;
  run_ = std::make_shared<std::atomic<bool>>(true);
  thread_ = std::thread([body = std::move(body), run = run_] { body(*run); });
  phase_ = Phase::Running;
  return true;
}

void StatisticsSamplerSlot::close_and_request_stop() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (phase_ == Phase::Running) {
    run_->store(false);
    phase_ = Phase::StopRequested;
  }
}

void StatisticsSamplerSlot::join_stopped() {
  std::unique_lock lock(mutex_);
  if (phase_ == Phase::StopRequested) {
    std::thread sampler = std::move(thread_);
    const uint64_t token = ++next_token_;
    join_token_ = token;
    phase_ = Phase::BeingJoined;
    lock.unlock();
    if (sampler.joinable()) sampler.join();
    lock.lock();
    if (phase_ == Phase::BeingJoined && join_token_ == token) {
      phase_ = Phase::Empty;
      joined_.notify_all();
    }
    return;
  }
  if (phase_ == Phase::BeingJoined) {
    const uint64_t token = join_token_;
    joined_.wait(lock, [&] { return !(phase_ == Phase::BeingJoined && join_token_ == token); });
  }
}

bool StatisticsSamplerSlot::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool StatisticsSamplerSlot::holds_thread() const {
  std::lock_guard lock(mutex_);
  return phase_ != Phase::Empty;
}

}  // namespace plax
