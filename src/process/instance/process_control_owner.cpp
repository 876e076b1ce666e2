#include "process/instance/process_control_owner.hpp"

#include <pthread.h>

#include <system_error>

#include <fmt/format.h>

#include "common/log.hpp"
#include "process/instance/process_exit.hpp"
#include "process/instance/process_kill.hpp"
#include "process/instance/process_stop.hpp"

namespace plax {
namespace {

constexpr std::string_view kUnavailableLabel = "<unavailable>";

std::string area_of(int64_t process_id) { return fmt::format("Process {}", process_id); }

/// What one owner thread works with.
struct OwnerState {
  int64_t process_id = 0;
  std::shared_ptr<ProcessControlQueue> queue;
  ProcessInstanceHandle instance;
  std::weak_ptr<ProcessControlOwnerRegistry> registry;
  std::shared_ptr<const int> token;
  std::shared_ptr<ProcessRecordTable> table;
  std::shared_ptr<std::atomic<bool>> finished;
};

/// Takes the lifecycle-delivery hand-off out of the instance: it goes to the caller only
/// when complete; tokens without a reservation id are released here.
std::optional<LifecycleDeliveryReservation> take_lifecycle_delivery(ProcessInstance& instance) {
  auto taken = std::exchange(instance.lifecycle_delivery_reservation, std::nullopt);
  if (!taken) return std::nullopt;
  const bool has_tokens = taken->registry_token || taken->reservation_token;
  if (taken->reservation_id && has_tokens) return taken;
  return std::nullopt;
}

ProcessControlReply handle_request(OwnerState& state, ProcessControlKind kind) {
  auto locked = state.instance->lock();
  if (!locked) return ProcessControlLockPoisoned{};
  ProcessInstance& instance = **locked;
  if (auto polled = poll_process_exit(instance); !polled) {
    log_line(area_of(state.process_id), fmt::format("Exit poll failed: {}", polled.error()));
  }
  ProcessControlCompleted completed;
  completed.pid_after_poll = instance.pid;
  if (instance.pid) {
    if (instance.is_adopted && kind != ProcessControlKind::Observe) {
      return ProcessControlRefusedAdopted{};
    }
    if (kind == ProcessControlKind::Stop) stop_process_instance(instance);
    if (kind == ProcessControlKind::Kill) {
      (void)kill_process_instance(instance, KillWaitMode::HandOff);
    }
  } else if (kind == ProcessControlKind::Observe) {
    completed.not_running = true;
  }
  if (kind != ProcessControlKind::Observe) {
    completed.not_running = !instance.pid;
    completed.lifecycle_delivery = take_lifecycle_delivery(instance);
  }
  completed.record = process_record(instance);
  // A replaced owner still answers its queued requests but no longer publishes.
  if (auto registry = state.registry.lock();
      registry && registry->is_registered(state.process_id, state.token.get())) {
    (*state.table->lock_ignoring_poison())[state.process_id] = completed.record;
  }
  return completed;
}

void run_owner(OwnerState state) {
  while (std::optional<ProcessControlRequest> request = state.queue->receive()) {
    request->reply->send(handle_request(state, request->kind));
  }
  state.finished->store(true);
}

}  // namespace

std::string_view process_control_kind_name(ProcessControlKind kind) {
  switch (kind) {
    case ProcessControlKind::Observe:
      return "observe";
    case ProcessControlKind::Stop:
      return "stop";
    case ProcessControlKind::Kill:
      return "kill";
  }
  return "observe";
}

void ProcessControlReplySlot::send(ProcessControlReply reply) {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    reply_ = std::move(reply);
    done_ = true;
  }
  changed_.notify_all();
}

void ProcessControlReplySlot::close() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
}

std::optional<ProcessControlReply> ProcessControlReplySlot::receive_until(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return done_; });
  return std::exchange(reply_, std::nullopt);
}

ProcessControlQueue::~ProcessControlQueue() {
  for (ProcessControlRequest& request : requests_) request.reply->close();
}

std::expected<void, ProcessControlQueue::SendError> ProcessControlQueue::send(
    ProcessControlRequest request) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(SendError::Closed);
    if (requests_.size() >= kProcessControlQueueRequests) {
      return std::unexpected(SendError::Full);
    }
    requests_.push_back(std::move(request));
  }
  changed_.notify_all();
  return {};
}

std::optional<ProcessControlRequest> ProcessControlQueue::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || !requests_.empty(); });
  if (requests_.empty()) return std::nullopt;
  ProcessControlRequest request = std::move(requests_.front());
  requests_.pop_front();
  return request;
}

void ProcessControlQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

ProcessSnapshot process_record(const ProcessInstance& instance) {
  ProcessSnapshot record;
  record.id = instance.process_id;
  record.pid = instance.pid;
  // The child leads its own session, so its process group id is its pid.
  record.pgid = instance.pid;
  record.run_epoch = instance.run_epoch;
  record.status = instance.status;
  return record;
}

ProcessControlOwnerRegistry::~ProcessControlOwnerRegistry() {
  std::lock_guard lock(mutex_);
  for (auto& [id, entry] : entries_) {
    entry.queue->close();
    retired_.push_back(std::move(entry));
  }
  entries_.clear();
  for (Entry& entry : retired_) {
    if (!entry.thread.joinable()) continue;
    // An owner that held the last reference to the registry ends right after this.
    if (entry.thread.get_id() == std::this_thread::get_id()) {
      entry.thread.detach();
    } else {
      entry.thread.join();
    }
  }
}

std::shared_ptr<ProcessControlQueue> ProcessControlOwnerRegistry::queue_of(int64_t process_id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(process_id);
  return it == entries_.end() ? nullptr : it->second.queue;
}

std::optional<std::string> ProcessControlOwnerRegistry::label_of(int64_t process_id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(process_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.label;
}

bool ProcessControlOwnerRegistry::is_registered(int64_t process_id, const void* token) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(process_id);
  return it != entries_.end() && it->second.token.get() == token;
}

std::vector<ProcessControlOwnerRegistry::OwnerView> ProcessControlOwnerRegistry::snapshot() {
  std::lock_guard lock(mutex_);
  std::vector<OwnerView> owners;
  owners.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) {
    owners.push_back(OwnerView{id, entry.queue, entry.label, entry.instance});
  }
  return owners;
}

void ProcessControlOwnerRegistry::remove(int64_t process_id) {
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(process_id);
    if (it != entries_.end()) {
      it->second.queue->close();
      retired_.push_back(std::move(it->second));
      entries_.erase(it);
    }
  }
  join_retired(false);
}

void ProcessControlOwnerRegistry::register_entry(int64_t process_id, Entry entry) {
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(process_id);
    if (it != entries_.end()) {
      it->second.queue->close();
      retired_.push_back(std::move(it->second));
      it->second = std::move(entry);
    } else {
      entries_.emplace(process_id, std::move(entry));
    }
  }
  join_retired(false);
}

void ProcessControlOwnerRegistry::join_retired(bool all) {
  std::list<Entry> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = retired_.begin(); it != retired_.end();) {
      auto next = std::next(it);
      if (all || !it->thread.joinable() || it->finished->load()) {
        ended.splice(ended.end(), retired_, it);
      }
      it = next;
    }
  }
  for (Entry& entry : ended) {
    if (entry.thread.joinable()) entry.thread.join();
  }
}

void spawn_process_control_owner(const std::shared_ptr<ProcessControlOwnerRegistry>& registry,
                                 std::shared_ptr<ProcessRecordTable> table, int64_t process_id,
                                 ProcessInstanceHandle instance, std::optional<std::string> label) {
  ProcessControlOwnerRegistry::Entry entry;
  entry.token = std::make_shared<const int>(0);
  entry.label = label ? std::move(*label) : std::string(kUnavailableLabel);
  entry.queue = std::make_shared<ProcessControlQueue>();
  entry.instance = instance;
  entry.finished = std::make_shared<std::atomic<bool>>(false);

  OwnerState state{process_id,  entry.queue,      std::move(instance), registry,
                   entry.token, std::move(table), entry.finished};
  try {
    entry.thread = std::thread([state = std::move(state)]() mutable {
      std::string name = fmt::format("process-control-{}", state.process_id);
      // Linux keeps 15 bytes of a thread name.
      name.resize(std::min<size_t>(name.size(), 15));
      pthread_setname_np(pthread_self(), name.c_str());
      run_owner(std::move(state));
    });
  } catch (const std::system_error& error) {
    log_line(area_of(process_id), fmt::format("Failed to start exact process-control owner: {}",
                                              error.code().message()));
    entry.queue->close();
    entry.finished->store(true);
  }
  registry->register_entry(process_id, std::move(entry));
}

}  // namespace plax
