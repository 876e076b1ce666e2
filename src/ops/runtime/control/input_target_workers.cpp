#include "ops/runtime/control/input_target_workers.hpp"

#include "process/pty/input_admission/input_delivery_failure.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

constexpr auto kQueuedWriteDeadline = 10s;

bool is_agent(ProcessKind kind) {
  return kind == ProcessKind::Agent || kind == ProcessKind::UniversalAgent;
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
  auto item = std::make_unique<Item>();
  item->run_epoch = writer->writer->run_epoch();
  item->created_at_ms = delivery_clock_now_ms();

  std::lock_guard lock(mutex_);
  if (stopping_) return std::unexpected(std::string("shutdown"));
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
    std::unique_ptr<Item> item;
    {
      std::unique_lock lock(mutex_);
      auto& queue = targets_[target_process_id].queue;
      changed_.wait(lock, stop, [&] { return !queue.empty(); });
      if (stop.stop_requested() || queue.empty()) return;
      item = std::move(queue.front());
      queue.pop_front();
    }
    QueuedInputResult result = deliver(*item);
    record_ended(*item, result);
    item->completion.set_value(std::move(result));
  }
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

void InputTargetWorkers::record_ended(const Item& item, const QueuedInputResult& result) {
  const DeliveryOutcome outcome = classify_delivery_outcome(result);
  InputDeliverySnapshot snapshot;
  snapshot.delivery_id = item.delivery_id;
  snapshot.process_id = item.delivery.target_process_id;
  snapshot.run_epoch = item.run_epoch;
  snapshot.project_id = item.delivery.project_id;
  snapshot.actor_id = item.delivery.actor_id;
  snapshot.created_at_epoch_ms = item.created_at_ms;
  snapshot.bytes_delivered_at_least = outcome.value;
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
  registry_.append_ended_queued_delivery(std::move(snapshot));
}

}  // namespace plax
