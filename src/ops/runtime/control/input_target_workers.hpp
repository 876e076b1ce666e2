#pragma once

// The per-target input workers: one thread per target process writes the automated inputs
// queued for it (submitted messages, Enter keys, timer texts) in the order they were
// accepted. Admission decides the caller's decision cell once, to queued. A timer delivery
// with an outbox row claims the row just before its write, gives the claim back when the
// write certainly did not start, and settles the row afterwards, so an occurrence is written
// at most once. Closing processes and actors cancel what is still queued for them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "error.hpp"
#include "ops/runtime/control/input_decision_cell.hpp"
#include "ops/runtime/control/input_delivery_registry.hpp"
#include "ops/runtime/control/outbox_finish.hpp"
#include "process/manager/timer_input_delivery.hpp"
#include "todo_db/closing_timer_cancellation.hpp"

namespace plax {

/// At most this many deliveries wait for one target.
inline constexpr size_t kQueuedInputsPerTarget = 64;

/// Whose input a delivery is, as admission judges it.
enum class InputOrigin : uint8_t { NoProcess = 0, OtherProcess = 1, Own = 2 };

struct QueuedInputDelivery {
  int64_t target_process_id = 0;
  int64_t project_id = 0;
  std::string actor_id;
  /// The message text, or the key bytes.
  std::string text;
  bool append_enter = false;
  bool key_delivery = false;
  InputDecisionCellHandle cell;
  /// Set for timer deliveries.
  std::optional<int64_t> timer_id;
  /// The outbox row of a timer occurrence; absent when the delivery has none.
  std::optional<int64_t> occurrence_id;
  InputOrigin origin = InputOrigin::NoProcess;
  std::optional<int64_t> creator_process_id;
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
  /// `outbox` is needed only for deliveries with an outbox row; it must outlive the workers.
  InputTargetWorkers(TimerDeliveryContext context, InputDeliveryRegistry& registry,
                     const OutboxAccess* outbox = nullptr)
      : context_(std::move(context)), registry_(registry), outbox_(outbox) {}
  InputTargetWorkers(const InputTargetWorkers&) = delete;
  InputTargetWorkers& operator=(const InputTargetWorkers&) = delete;
  /// Refuses new work, drops what is still queued and joins every worker.
  ~InputTargetWorkers();

  /// Queues one delivery; a refusal is its reason code ("shutdown", "missing_target",
  /// "non_agent_target", "missing_run", "uncertain_run", "queue_full",
  /// "delivery_id_exhausted", "timed_out", "closed_target").
  std::expected<QueuedInputTicket, std::string> enqueue_input_delivery(
      QueuedInputDelivery delivery);

  /// Remembers the closing processes and actors (later deliveries to or by them are refused
  /// with "closed_target") and cancels every delivery not yet finished whose project, target
  /// or acting actor is closing; the number cancelled by this call.
  uint64_t cancel_closing_deliveries(const agent_channels::ClosingSets& closing);

 private:
  struct Item {
    QueuedInputDelivery delivery;
    /// Only ever set; the worker refuses a cancelled delivery before any write.
    std::atomic<bool> cancelled = false;
    uint64_t delivery_id = 0;
    uint64_t run_epoch = 0;
    uint64_t created_at_ms = 0;
    std::promise<QueuedInputResult> completion;
  };
  struct Target {
    std::deque<std::shared_ptr<Item>> queue;
    /// The delivery the worker is writing, if any.
    std::shared_ptr<Item> running;
    std::jthread worker;
  };

  void run_worker(int64_t target_process_id, std::stop_token stop);
  /// Claims the outbox row, writes, and gives the claim back when nothing was written.
  QueuedInputResult run_delivery(const Item& item, OutboxFinishRequest& finish);
  QueuedInputResult deliver(const Item& item);
  InputDeliverySnapshot ended_record(const Item& item, const QueuedInputResult& result);

  TimerDeliveryContext context_;
  InputDeliveryRegistry& registry_;
  const OutboxAccess* outbox_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<int64_t, Target> targets_;
  std::set<int64_t> closing_processes_;
  std::set<std::string, std::less<>> closing_actors_;
  bool stopping_ = false;
};

}  // namespace plax
