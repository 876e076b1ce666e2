#include "process/pty/pty_writer/pty_writer.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "platform/pseudo_terminal.hpp"

namespace plax {
namespace {

using std::chrono::milliseconds;

constexpr auto kProtocolDeadline = std::chrono::seconds(10);
constexpr auto kInterruptDrain = std::chrono::seconds(5);
constexpr auto kSuppressedLineInterval = std::chrono::seconds(5);
constexpr auto kExitGrace = std::chrono::seconds(1);
/// A cancelled token is looked at least this often while a write waits.
constexpr auto kTokenPollInterval = milliseconds(10);

uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool is_closing(PtyWriterState state) {
  return state == PtyWriterState::Closing || state == PtyWriterState::ClosingUnhealthy;
}

/// The process-wide count of writer owners given up while possibly stuck in a write.
struct AbandonedOwners {
  std::mutex mutex;
  uint64_t total = 0;
  std::map<uint64_t, uint64_t> by_process;
};

AbandonedOwners& abandoned_owners() {
  static AbandonedOwners registry;
  return registry;
}

}  // namespace

/// The terminal input of the owner thread, with the writer's checks.
class PtyWriter::OwnerStream final : public PtyInputStream {
 public:
  OwnerStream(PtyWriter& writer, int fd) : writer_(writer), fd_(fd) {}
  PtyWriteOutcome write_all_and_flush(std::string_view bytes, PtyInstant deadline,
                                      const PtyCancellationToken* token) override {
    return writer_.write_all_and_flush(fd_, bytes, deadline, token);
  }

 private:
  PtyWriter& writer_;
  int fd_;
};

namespace {

void log_json(const nlohmann::ordered_json& object) {
  log_raw_line(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

/// Work taken out of a writer's queues under its lock, to be failed after the lock is left.
struct TakenWork {
  std::unique_ptr<PtyInterruptWrite> interrupt;
  std::deque<std::unique_ptr<PtyWriteOperation>> input;
  std::deque<std::unique_ptr<PtyProtocolMessage>> protocol;

  void reject(PtyRejectReason reason) {
    if (interrupt) interrupt->reject(reason);
    for (auto& op : input) op->reject(reason);
    for (auto& op : protocol) op->reject(reason);
  }
};

/// Empties the queues (the pending interrupt stays unless asked for) and their byte counts.
template <typename Queues>
TakenWork take_queued_work(Queues& q, bool with_interrupt) {
  TakenWork taken;
  if (with_interrupt) taken.interrupt = std::move(q.pending_interrupt);
  q.queued_input_bytes = 0;
  q.queued_protocol_bytes = 0;
  taken.input = std::exchange(q.input, {});
  taken.protocol = std::exchange(q.protocol, {});
  return taken;
}

}  // namespace

std::pair<uint64_t, uint64_t> abandoned_pty_writer_owners(uint64_t process_id) {
  auto& registry = abandoned_owners();
  std::lock_guard lock(registry.mutex);
  auto it = registry.by_process.find(process_id);
  return {registry.total, it == registry.by_process.end() ? 0 : it->second};
}

bool may_start_pty_writer_owner(uint64_t process_id) {
  auto [total, mine] = abandoned_pty_writer_owners(process_id);
  return total <= 7 && mine < 2;
}

std::expected<std::shared_ptr<PtyWriter>, IoError> PtyWriter::create(uint64_t process_id,
                                                                     uint64_t run_epoch) {
  auto wake = platform::EventFd::create();
  if (!wake) return std::unexpected(wake.error());
  return std::shared_ptr<PtyWriter>(new PtyWriter(process_id, run_epoch, std::move(*wake)));
}

PtyWriter::PtyWriter(uint64_t process_id, uint64_t run_epoch, platform::EventFd wake)
    : process_id_(process_id), run_epoch_(run_epoch), wake_(std::move(wake)) {}

PtyWriterState PtyWriter::state() {
  std::lock_guard lock(mutex_);
  return queues_.state;
}

void PtyWriter::notify_completion() {
  {
    std::lock_guard lock(mutex_);
    ++completion_counter_;
  }
  completion_changed_.notify_all();
}

void PtyWriter::run_owner(int input_fd) {
  OwnerStream input(*this, input_fd);
  while (true) {
    // Drained before the queues are looked at: a later signal wakes the next wait.
    wake_.drain();
    std::unique_lock lock(mutex_);
    Queues& q = queues_;
    std::unique_ptr<PtyWriteOperation> op;
    bool is_protocol = false;
    if (q.state == PtyWriterState::Closing) {
      if (q.pending_interrupt) {
        op = std::move(q.pending_interrupt);
      } else if (q.drain_deadline) {
        if (PtyClock::now() < *q.drain_deadline) {
          auto left = std::chrono::ceil<milliseconds>(*q.drain_deadline - PtyClock::now());
          lock.unlock();
          (void)platform::wait_for_fd(wake_.get(), POLLIN, -1, left);
          continue;
        }
        q.drain_deadline.reset();
      }
    }
    if (!op && q.state != PtyWriterState::Open) {
      if (is_closing(q.state) && !q.in_flight && !q.pending_interrupt && !q.drain_deadline) {
        q.state = PtyWriterState::Retired;
      }
      break;
    }
    if (!op) {
      if (!q.protocol.empty() && (q.protocol_streak < 4 || q.input.empty())) {
        q.queued_protocol_bytes =
            saturating_sub(q.queued_protocol_bytes, q.protocol.front()->payload_len());
        op = std::move(q.protocol.front());
        q.protocol.pop_front();
        q.protocol_streak = saturating_add(q.protocol_streak, 1);
        is_protocol = true;
      } else {
        q.protocol_streak = 0;
        if (q.input.empty()) {
          lock.unlock();
          (void)platform::wait_for_fd(wake_.get(), POLLIN, -1, milliseconds(-1));
          continue;
        }
        q.queued_input_bytes = saturating_sub(q.queued_input_bytes, q.input.front()->payload_len());
        op = std::move(q.input.front());
        q.input.pop_front();
      }
    }

    auto token = op->cancellation_token();
    std::optional<PtyRejectReason> rejection;
    if (token && token->is_cancelled()) {
      rejection = PtyRejectReason::Cancelled;
    } else if (PtyClock::now() >= op->deadline()) {
      rejection = PtyRejectReason::DeadlineExceeded;
    }
    if (rejection) {
      lock.unlock();
      op->reject(*rejection);
      if (is_protocol) {
        record_suppressed_protocol_reply(PtySuppressedReplyCause::Unavailable);
      } else if (*rejection == PtyRejectReason::DeadlineExceeded && op->deadline_miss_is_fatal()) {
        mark_unhealthy(true);
      }
      continue;
    }
    op->mark_started();
    q.in_flight = true;
    q.current_token = token;
    lock.unlock();

    const bool wants_unhealthy = op->run(input);
    op.reset();

    lock.lock();
    q.in_flight = false;
    q.current_token.reset();
    const PtyWriterState before = q.state;
    if (is_closing(q.state) && !q.pending_interrupt && !q.drain_deadline) {
      q.state = PtyWriterState::Retired;
    }
    ++completion_counter_;
    completion_changed_.notify_all();
    if (before == PtyWriterState::Open) {
      if (wants_unhealthy) mark_unhealthy_locked(lock, true);
      continue;
    }
    if (before == PtyWriterState::Closing && (q.pending_interrupt || q.drain_deadline)) continue;
    break;
  }
  release_abandoned();
}

std::expected<void, PtyWriteFailure> PtyWriter::submit_input(std::unique_ptr<PtyInputWrite> write) {
  const uint64_t size = write->payload_len();
  {
    std::lock_guard lock(mutex_);
    Queues& q = queues_;
    if (q.state == PtyWriterState::Unhealthy) {
      return std::unexpected(pty_reject_failure(PtyRejectReason::Unhealthy));
    }
    if (q.state != PtyWriterState::Open) {
      return std::unexpected(pty_reject_failure(PtyRejectReason::Retired));
    }
    if (size > kPtyInputQueueBytes || q.input.size() >= kPtyInputQueueMessages ||
        saturating_add(q.queued_input_bytes, size) > kPtyInputQueueBytes) {
      return std::unexpected(
          pty_queue_full_failure(false, kPtyInputQueueMessages, kPtyInputQueueBytes, size));
    }
    q.input.push_back(std::move(write));
    q.queued_input_bytes = saturating_add(q.queued_input_bytes, size);
  }
  wake_owner();
  return {};
}

std::expected<void, PtyWriteFailure> PtyWriter::enqueue_protocol_message(std::string payload) {
  const uint64_t size = payload.size();
  std::optional<PtyWriteFailure> failure;
  {
    std::lock_guard lock(mutex_);
    Queues& q = queues_;
    if (q.state == PtyWriterState::Unhealthy) {
      failure = pty_reject_failure(PtyRejectReason::Unhealthy);
    } else if (q.state != PtyWriterState::Open) {
      failure = pty_reject_failure(PtyRejectReason::Retired);
    } else if (size > kPtyProtocolQueueBytes || q.protocol.size() >= kPtyProtocolQueueMessages ||
               saturating_add(q.queued_protocol_bytes, size) > kPtyProtocolQueueBytes) {
      failure =
          pty_queue_full_failure(true, kPtyProtocolQueueMessages, kPtyProtocolQueueBytes, size);
    } else {
      q.protocol.push_back(std::make_unique<PtyProtocolMessage>(
          std::move(payload), PtyClock::now() + kProtocolDeadline, process_id_, run_epoch_));
      q.queued_protocol_bytes = saturating_add(q.queued_protocol_bytes, size);
    }
  }
  if (!failure) {
    wake_owner();
    return {};
  }
  record_suppressed_protocol_reply(failure->kind == PtyWriteFailureKind::QueueFull
                                       ? PtySuppressedReplyCause::QueueRejected
                                       : PtySuppressedReplyCause::Unavailable);
  return std::unexpected(std::move(*failure));
}

void PtyWriter::record_suppressed_protocol_reply(PtySuppressedReplyCause cause) {
  nlohmann::ordered_json line;
  {
    std::lock_guard lock(mutex_);
    Queues& q = queues_;
    auto& counter = q.suppressed[static_cast<size_t>(cause)];
    counter = saturating_add(counter, 1);
    const auto now = PtyClock::now();
    if (q.last_suppressed_line && now - *q.last_suppressed_line < kSuppressedLineInterval) return;
    q.last_suppressed_line = now;
    line = {{"stage", "terminal_protocol.suppressed"},
            {"processId", process_id_},
            {"runEpoch", run_epoch_},
            {"policy", "bounded_prefix_no_retry"},
            {"collectorOverflowBatches", q.suppressed[0]},
            {"queueRejectedBatches", q.suppressed[1]},
            {"unavailableBatches", q.suppressed[2]}};
  }
  log_json(line);
}

void PtyWriter::nudge_if_cancelled() {
  std::lock_guard lock(mutex_);
  if (queues_.current_token && queues_.current_token->is_cancelled()) wake_owner();
}

PtyInputWithdrawal PtyWriter::withdraw_unstarted_input(const std::atomic<bool>& started,
                                                       PtyInstant deadline) {
  std::unique_ptr<PtyWriteOperation> withdrawn;
  {
    std::lock_guard lock(mutex_);
    if (PtyClock::now() < deadline) return PtyInputWithdrawal::NotDue;
    if (started.load()) return PtyInputWithdrawal::Started;
    Queues& q = queues_;
    auto it = std::find_if(q.input.begin(), q.input.end(),
                           [&](const auto& op) { return op->started_marker() == &started; });
    if (it == q.input.end()) return PtyInputWithdrawal::Answered;
    q.queued_input_bytes = saturating_sub(q.queued_input_bytes, (*it)->payload_len());
    withdrawn = std::move(*it);
    q.input.erase(it);
  }
  // Dropped outside the lock: its reply channel disconnects, and nobody listens any more.
  withdrawn.reset();
  return PtyInputWithdrawal::Withdrawn;
}

std::pair<size_t, uint64_t> PtyWriter::queued_input() {
  std::lock_guard lock(mutex_);
  return {queues_.input.size(), queues_.queued_input_bytes};
}

void PtyWriter::register_abandoned_locked() {
  if (abandoned_.exchange(true)) return;
  auto& registry = abandoned_owners();
  std::lock_guard lock(registry.mutex);
  registry.total = saturating_add(registry.total, 1);
  auto& mine = registry.by_process[process_id_];
  mine = saturating_add(mine, 1);
}

void PtyWriter::release_abandoned() {
  if (!abandoned_.exchange(false)) return;
  auto& registry = abandoned_owners();
  std::lock_guard lock(registry.mutex);
  registry.total = saturating_sub(registry.total, 1);
  auto it = registry.by_process.find(process_id_);
  if (it != registry.by_process.end() && (it->second = saturating_sub(it->second, 1)) == 0) {
    registry.by_process.erase(it);
  }
}

void PtyWriter::mark_unhealthy(bool register_abandoned) {
  std::unique_lock lock(mutex_);
  mark_unhealthy_locked(lock, register_abandoned);
}

void PtyWriter::mark_unhealthy_locked(std::unique_lock<std::mutex>& lock, bool register_abandoned) {
  Queues& q = queues_;
  if (q.state != PtyWriterState::Open) {
    lock.unlock();
    return;
  }
  q.state = PtyWriterState::Unhealthy;
  if (register_abandoned) register_abandoned_locked();
  TakenWork taken = take_queued_work(q, false);
  ++completion_counter_;
  lock.unlock();
  // Wakes a write blocked in the owner: it sees the state and gives up.
  wake_owner();
  taken.reject(PtyRejectReason::Unhealthy);
  completion_changed_.notify_all();
  log_json(
      {{"stage", "pty_writer.quarantined"}, {"processId", process_id_}, {"runEpoch", run_epoch_}});
}

void PtyWriter::close(std::unique_ptr<PtyInterruptWrite> interrupt) {
  TakenWork taken;
  {
    std::lock_guard lock(mutex_);
    Queues& q = queues_;
    if (!interrupt) {
      q.drain_deadline.reset();
    } else if (q.state == PtyWriterState::Open) {
      q.pending_interrupt = std::move(interrupt);
      q.drain_deadline = PtyClock::now() + kInterruptDrain;
    }
    if (q.in_flight || q.pending_interrupt) {
      if (q.state == PtyWriterState::Open) q.state = PtyWriterState::Closing;
      if (q.state == PtyWriterState::Unhealthy) q.state = PtyWriterState::ClosingUnhealthy;
    } else {
      q.state = PtyWriterState::Retired;
    }
    taken = take_queued_work(q, false);
    // An interrupt the writer did not take (it was no longer open) is refused with the rest.
    taken.interrupt = std::move(interrupt);
    ++completion_counter_;
  }
  taken.reject(PtyRejectReason::Retired);
  wake_owner();
  completion_changed_.notify_all();
}

void PtyWriter::retire() {
  TakenWork taken;
  {
    std::lock_guard lock(mutex_);
    Queues& q = queues_;
    q.state = q.in_flight ? PtyWriterState::ClosingUnhealthy : PtyWriterState::Retired;
    q.drain_deadline.reset();
    // Work still queued would otherwise wait for its deadline: it fails now.
    taken = take_queued_work(q, true);
    ++completion_counter_;
  }
  taken.reject(PtyRejectReason::Retired);
  wake_owner();
  completion_changed_.notify_all();
}

void PtyWriter::retire_after_exit() {
  nudge_if_cancelled();
  close(nullptr);
  std::unique_lock lock(mutex_);
  const bool idle =
      completion_changed_.wait_for(lock, kExitGrace, [&] { return !queues_.in_flight; });
  if (idle) return;
  register_abandoned_locked();
  lock.unlock();
  retire();
}

void PtyWriter::shutdown_now() {
  close(nullptr);
  retire();
}

std::optional<PtyWriteFailure> PtyWriter::check_before_call(const PtyCancellationToken* token,
                                                            PtyInstant deadline, uint64_t accepted,
                                                            PtyWritePhase phase,
                                                            bool indeterminate) {
  auto fail = [&](PtyWriteFailureKind kind) {
    return pty_write_failure(kind, accepted, phase, indeterminate);
  };
  if (token && token->is_cancelled()) return fail(PtyWriteFailureKind::Cancelled);
  PtyWriterState current = state();
  if (current == PtyWriterState::ClosingUnhealthy || current == PtyWriterState::Retired) {
    return fail(PtyWriteFailureKind::Retired);
  }
  if (PtyClock::now() >= deadline) {
    // A write whose deadline passed in flight leaves the terminal in an unknown state;
    // the writer is unhealthy before anyone hears of the failure.
    mark_unhealthy(true);
    return fail(PtyWriteFailureKind::DeadlineExceeded);
  }
  if (current == PtyWriterState::Unhealthy) return fail(PtyWriteFailureKind::Unhealthy);
  return std::nullopt;
}

std::optional<PtyWriteFailure> PtyWriter::wait_for_room(int input_fd,
                                                        const PtyCancellationToken* token,
                                                        PtyInstant deadline, uint64_t accepted,
                                                        PtyWritePhase phase) {
  while (true) {
    auto left = std::chrono::ceil<milliseconds>(deadline - PtyClock::now());
    left = std::max(left, milliseconds(0));
    if (token) left = std::min(left, kTokenPollInterval);
    auto waited = platform::wait_for_fd(input_fd, POLLOUT, wake_.get(), left);
    if (!waited) {
      PtyWriteFailure failure = pty_write_failure(PtyWriteFailureKind::Io, accepted, phase, false);
      failure.error = waited.error();
      return failure;
    }
    if (*waited == platform::WaitResult::Woken) wake_.drain();
    if (auto failure = check_before_call(token, deadline, accepted, phase, false)) return failure;
    if (*waited == platform::WaitResult::Ready) return std::nullopt;
  }
}

PtyWriteOutcome PtyWriter::write_all_and_flush(int input_fd, std::string_view bytes,
                                               PtyInstant deadline,
                                               const PtyCancellationToken* token) {
  uint64_t accepted = 0;
  const auto phase = PtyWritePhase::Write;
  while (accepted < bytes.size()) {
    if (auto failure = check_before_call(token, deadline, accepted, phase, false)) {
      return std::unexpected(std::move(*failure));
    }
    ssize_t n = ::write(input_fd, bytes.data() + accepted, bytes.size() - accepted);
    if (n > 0) {
      accepted += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) {
      return std::unexpected(pty_write_failure(PtyWriteFailureKind::Io, accepted, phase, false));
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      // A full terminal buffer is normal for a long paste: wait for room until the deadline.
      if (auto failure = wait_for_room(input_fd, token, deadline, accepted, phase)) {
        return std::unexpected(std::move(*failure));
      }
      continue;
    }
    if (auto failure = check_before_call(token, deadline, accepted, phase, true)) {
      return std::unexpected(std::move(*failure));
    }
    if (error == EINTR) continue;
    PtyWriteFailure failure = pty_write_failure(PtyWriteFailureKind::Io, accepted, phase, false);
    failure.error = IoError::from_errno(error);
    return std::unexpected(std::move(failure));
  }
  // Bytes the master accepted are in the terminal's input queue: there is nothing to flush.
  if (auto failure = check_before_call(token, deadline, accepted, PtyWritePhase::Flush, false)) {
    return std::unexpected(std::move(*failure));
  }
  return {};
}

PtyWritePoll poll_pty_write_result(PtyReplyReceiver& receiver, PtyInstant deadline,
                                   PtyWriter& writer) {
  std::optional<PtyWriteOutcome> outcome;
  auto disconnected = [] {
    return PtyWritePoll{std::unexpected(
        pty_write_failure(PtyWriteFailureKind::Retired, 0, PtyWritePhase::Write, true))};
  };
  switch (receiver.try_receive(&outcome)) {
    case PtyReplyState::Received:
      return PtyWritePoll{std::move(outcome)};
    case PtyReplyState::Disconnected:
      return disconnected();
    case PtyReplyState::Pending:
      break;
  }
  if (PtyClock::now() < deadline) return PtyWritePoll{};
  writer.retire();
  switch (receiver.try_receive(&outcome)) {
    case PtyReplyState::Received:
      return PtyWritePoll{std::move(outcome)};
    case PtyReplyState::Disconnected:
      return disconnected();
    case PtyReplyState::Pending:
      break;
  }
  return PtyWritePoll{std::unexpected(
      pty_write_failure(PtyWriteFailureKind::DeadlineExceeded, 0, PtyWritePhase::Write, true))};
}

}  // namespace plax
