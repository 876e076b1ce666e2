#include "ops/runtime/control/input_target_workers.hpp"

#include "common/log.hpp"
#include "process/pty/input_admission/input_delivery_failure.hpp"
#include "todo_db/outbox_settlement.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

constexpr auto kQueuedWriteDeadline = 10s;

bool is_agent(ProcessKind kind) {
  return kind == ProcessKind::Agent || kind == ProcessKind::UniversalAgent;
}

AppError refusal(std::string reason) { return AppError::AgentInputDeferred{std::move(reason)}; }

bool refused_with(const QueuedInputResult& result, std::string_view reason) {
  if (result) return false;
  const auto* deferred = result.error().get_if<AppError::AgentInputDeferred>();
  return deferred != nullptr && deferred->reason == reason;
}

}  // namespace

InputTargetWorkers::~InputTargetWorkers() {
  std::map<int64_t, Target> targets;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [id, target] : targets_) target.worker.request_stop();
  }
  changed_.notify_all();
  {
    std::lock_guard lock(mutex_);
    targets = std::move(targets_);
  }
  // Joined outside the lock: a worker finishing its delivery still takes it once more.
  for (auto& [id, target] : targets) {
    if (target.worker.joinable()) target.worker.join();
  }
}

std::expected<QueuedInputTicket, std::string> InputTargetWorkers::enqueue_input_delivery(
    QueuedInputDelivery delivery) {
  auto handle = context_.registry->get_process(delivery.target_process_id);
  if (!handle) return std::unexpected(std::string("missing_target"));
  std::shared_ptr<PtyWriterHandle> writer;
  {
    auto instance = (*handle)->lock();
    if (!instance) return std::unexpected(std::string("missing_target"));
    if (!is_agent((*instance)->kind)) return std::unexpected(std::string("non_agent_target"));
    writer = (*instance)->current_writer();
  }
  if (!writer || !writer->writer) return std::unexpected(std::string("missing_run"));
  if (writer->admission->lock()->uncertain_input) {
    return std::unexpected(std::string("uncertain_run"));
  }
  auto item = std::make_shared<Item>();
  item->run_epoch = writer->writer->run_epoch();
  item->created_at_ms = delivery_clock_now_ms();

  std::lock_guard lock(mutex_);
  if (stopping_) return std::unexpected(std::string("shutdown"));
  if (closing_processes_.contains(delivery.target_process_id) ||
      closing_actors_.contains(delivery.actor_id)) {
    return std::unexpected(std::string("closed_target"));
  }
  Target& target = targets_[delivery.target_process_id];
  if (target.queue.size() >= kQueuedInputsPerTarget) {
    return std::unexpected(std::string("queue_full"));
  }
  auto id = registry_.next_delivery_id();
  if (!id) return std::unexpected(std::string("delivery_id_exhausted"));
  if (delivery.cell &&
      !delivery.cell->claim_input_decision(InputDecisionCell::State::Queued, *id)) {
    return std::unexpected(std::string("timed_out"));
  }
  item->delivery_id = *id;
  item->delivery = std::move(delivery);
  QueuedInputTicket ticket{*id, item->completion.get_future()};
  const int64_t target_id = item->delivery.target_process_id;
  target.queue.push_back(std::move(item));
  if (!target.worker.joinable()) {
    target.worker =
        std::jthread([this, target_id](std::stop_token stop) { run_worker(target_id, stop); });
  }
  changed_.notify_all();
  return ticket;
}

void InputTargetWorkers::run_worker(int64_t target_process_id, std::stop_token stop) {
  while (true) {
    std::shared_ptr<Item> item;
    {
      std::unique_lock lock(mutex_);
      Target& target = targets_[target_process_id];
      target.running.reset();
      changed_.wait(lock, stop, [&] { return !target.queue.empty(); });
      if (stop.stop_requested() || target.queue.empty()) return;
      item = std::move(target.queue.front());
      target.queue.pop_front();
      target.running = item;
    }
    OutboxFinishRequest finish{item->delivery.occurrence_id, false, true};
    QueuedInputResult result = run_delivery(*item, finish);
    InputDeliverySnapshot ended = ended_record(*item, result);
    finish_outbox_delivery(outbox_, finish, ended);
    registry_.append_ended_queued_delivery(std::move(ended));
    item->completion.set_value(std::move(result));
  }
}

uint64_t InputTargetWorkers::cancel_closing_deliveries(const agent_channels::ClosingSets& closing) {
  uint64_t cancelled = 0;
  {
    std::lock_guard lock(mutex_);
    closing_processes_.insert(closing.process_ids.begin(), closing.process_ids.end());
    closing_actors_.insert(closing.actor_ids.begin(), closing.actor_ids.end());
    auto cancel = [&](const std::shared_ptr<Item>& item) {
      if (!item) return;
      const QueuedInputDelivery& d = item->delivery;
      const bool matches = closing.project_ids.contains(d.project_id) ||
                           closing.process_ids.contains(d.target_process_id) ||
                           closing.actor_ids.contains(d.actor_id);
      if (matches && !item->cancelled.exchange(true)) ++cancelled;
    };
    for (auto& [id, target] : targets_) {
      cancel(target.running);
      for (const auto& item : target.queue) cancel(item);
    }
  }
  changed_.notify_all();
  return cancelled;
}

QueuedInputResult InputTargetWorkers::run_delivery(const Item& item, OutboxFinishRequest& finish) {
  if (item.cancelled.load()) return std::unexpected(refusal("cancelled"));
  if (!finish.occurrence_id) return deliver(item);

  if (outbox_ == nullptr || !outbox_->store) return std::unexpected(refusal("outbox_unavailable"));
  auto store = outbox_->store();
  if (!store || !*store) return std::unexpected(refusal("outbox_unavailable"));
  auto claimed = agent_channels::claim_outbox_delivery(**store, *finish.occurrence_id);
  if (!claimed) {
    log_line("Agent Channels", "Failed to claim timer delivery: " + claimed.error().display());
    return std::unexpected(refusal("outbox_unavailable"));
  }
  if (!*claimed) {
    // Someone else settled or holds the row: it is not ours to settle.
    finish.settle = false;
    return std::unexpected(refusal("occurrence_not_pending"));
  }
  finish.attempt_mark = true;

  QueuedInputResult result = deliver(item);
  if (!result && classify_delivery_outcome(result).kind == DeliveryOutcomeKind::Refused) {
    // Nothing reached the terminal: the row may be delivered again.
    auto released = agent_channels::release_outbox_claim(**store, *finish.occurrence_id);
    if (!released) {
      log_line("Agent Channels",
               "Failed to release timer delivery claim: " + released.error().display());
      return std::unexpected(refusal("outbox_defer_failed"));
    }
    finish.attempt_mark = false;
    // A manager shutting down leaves the row pending for the next run's recovery.
    if (refused_with(result, "shutdown")) finish.settle = false;
  }
  return result;
}

QueuedInputResult InputTargetWorkers::deliver(const Item& item) {
  const QueuedInputDelivery& delivery = item.delivery;
  const PtyInstant deadline = PtyClock::now() + kQueuedWriteDeadline;
  if (delivery.key_delivery) {
    TerminalInputRequest keys;
    keys.process_id = delivery.target_process_id;
    keys.expected_run_epoch = item.run_epoch;
    keys.data = delivery.text;
    keys.source = ProcessInputSource::Mcp;
    keys.submits = delivery.text.find('\r') != std::string::npos;
    keys.deadline = deadline;
    auto written = deliver_terminal_input(*context_.registry, std::move(keys), context_.links);
    if (!written) return std::unexpected(std::move(written.error()));
    return delivery.text.size();
  }
  TimerMessage message;
  message.process_id = delivery.target_process_id;
  message.run_epoch = item.run_epoch;
  message.text = delivery.text;
  message.deadline = deadline;
  message.confirm = true;
  return deliver_timer_message(context_, std::move(message));
}

InputDeliverySnapshot InputTargetWorkers::ended_record(const Item& item,
                                                       const QueuedInputResult& result) {
  const DeliveryOutcome outcome = classify_delivery_outcome(result);
  InputDeliverySnapshot snapshot;
  snapshot.delivery_id = item.delivery_id;
  snapshot.process_id = item.delivery.target_process_id;
  snapshot.run_epoch = item.run_epoch;
  snapshot.project_id = item.delivery.project_id;
  snapshot.actor_id = item.delivery.actor_id;
  snapshot.created_at_epoch_ms = item.created_at_ms;
  snapshot.bytes_delivered_at_least = outcome.value;
  if (item.delivery.timer_id) {
    snapshot.source = DeliverySource::Timer;
    snapshot.timer_id = item.delivery.timer_id;
  }
  switch (outcome.kind) {
    case DeliveryOutcomeKind::Delivered:
      snapshot.status = DeliveryStatus::Delivered;
      break;
    case DeliveryOutcomeKind::Refused:
      snapshot.status = DeliveryStatus::Undelivered;
      snapshot.reason = outcome.code;
      break;
    case DeliveryOutcomeKind::Unknown:
      snapshot.status = DeliveryStatus::Uncertain;
      snapshot.reason = outcome.code;
      break;
  }
  return snapshot;
}

}  // namespace plax
