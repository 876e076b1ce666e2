#pragma once

// The per-target input workers: one thread per target process writes the automated inputs
// queued for it (submitted messages, Enter keys, timer texts) in the order they were
// accepted. Admission decides the caller's decision cell once, to queued.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "error.hpp"
#include "ops/runtime/control/input_decision_cell.hpp"
#include "ops/runtime/control/input_delivery_registry.hpp"
#include "process/manager/timer_input_delivery.hpp"

namespace plax {

/// At most this many deliveries wait for one target.
inline constexpr size_t kQueuedInputsPerTarget = 64;

struct QueuedInputDelivery {
  int64_t target_process_id = 0;
  int64_t project_id = 0;
  std::string actor_id;
  /// The message text, or the key bytes.
  std::string text;
  bool append_enter = false;
  bool key_delivery = false;
  InputDecisionCellHandle cell;
};

/// The delivered byte count, or the error the worker settled the delivery with.
using QueuedInputResult = std::expected<uint64_t, AppError>;

struct QueuedInputTicket {
  uint64_t delivery_id = 0;
  /// Broken when the worker drops the delivery without an outcome.
  std::future<QueuedInputResult> completion;
};

class InputTargetWorkers {
 public:
  InputTargetWorkers(TimerDeliveryContext context, InputDeliveryRegistry& registry)
      : context_(std::move(context)), registry_(registry) {}
  InputTargetWorkers(const InputTargetWorkers&) = delete;
  InputTargetWorkers& operator=(const InputTargetWorkers&) = delete;
  /// Refuses new work, drops what is still queued and joins every worker.
  ~InputTargetWorkers();

  /// Queues one delivery; a refusal is its reason code ("shutdown", "missing_target",
  /// "non_agent_target", "missing_run", "uncertain_run", "queue_full",
  /// "delivery_id_exhausted", "timed_out").
  std::expected<QueuedInputTicket, std::string> enqueue_input_delivery(
      QueuedInputDelivery delivery);

 private:
  struct Item {
    QueuedInputDelivery delivery;
    uint64_t delivery_id = 0;
    uint64_t run_epoch = 0;
    uint64_t created_at_ms = 0;
    std::promise<QueuedInputResult> completion;
  };
  struct Target {
    std::deque<std::unique_ptr<Item>> queue;
    std::jthread worker;
  };

  void run_worker(int64_t target_process_id, std::stop_token stop);
  QueuedInputResult deliver(const Item& item);
  void record_ended(const Item& item, const QueuedInputResult& result);

  TimerDeliveryContext context_;
  InputDeliveryRegistry& registry_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<int64_t, Target> targets_;
  bool stopping_ = false;
};

}  // namespace plax
