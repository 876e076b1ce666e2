#pragma once

// The single writer of one run's terminal input. Every input path, protocol reply and
// stop interrupt is an operation queued here and carried out, one at a time, by the
// owner thread, which alone writes into the terminal.
//
// A blocked write waits in poll(2) on the terminal and on the writer's eventfd, with
// the operation's deadline as the limit: a full terminal buffer is waited out until
// the deadline, and closing, retiring or a cancelled token wakes the wait at once.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/poison_mutex.hpp"
#include "platform/event_fd.hpp"
#include "process/pty/pty_writer/pty_write_operation.hpp"

namespace plax {

enum class PtyWriterState : uint8_t {
  Open = 0,
  Unhealthy = 1,
  Closing = 2,
  ClosingUnhealthy = 3,
  Retired = 4,
};

inline constexpr size_t kPtyInputQueueMessages = 64;
inline constexpr uint64_t kPtyInputQueueBytes = 1024 * 1024;
inline constexpr size_t kPtyProtocolQueueMessages = 64;
inline constexpr uint64_t kPtyProtocolQueueBytes = 64 * 1024;

/// Why protocol replies were dropped.
enum class PtySuppressedReplyCause : uint8_t {
  CollectorOverflow = 0,
  QueueRejected = 1,
  Unavailable = 2
};

/// What became of a queued input whose submitter stopped waiting at its deadline.
enum class PtyInputWithdrawal : uint8_t {
  /// The deadline has not passed yet: the wait woke early.
  NotDue = 0,
  /// Taken out of the queue unstarted: it will never be written.
  Withdrawn = 1,
  /// The owner has begun writing it.
  Started = 2,
  /// No longer queued and never started: its refusal is on its way.
  Answered = 3,
};

/// What `poll_pty_write_result` found.
struct PtyWritePoll {
  /// Absent while the operation is still pending.
  std::optional<PtyWriteOutcome> outcome;
};

class PtyWriter {
 public:
  static std::expected<std::shared_ptr<PtyWriter>, IoError> create(uint64_t process_id,
                                                                   uint64_t run_epoch);
  PtyWriter(const PtyWriter&) = delete;
  PtyWriter& operator=(const PtyWriter&) = delete;

  uint64_t process_id() const { return process_id_; }
  uint64_t run_epoch() const { return run_epoch_; }
  PtyWriterState state();

  /// Runs the owner loop on the calling thread until the writer retires or turns
  /// unhealthy; `input_fd` is the terminal's input, closed by the caller afterwards.
  void run_owner(int input_fd);

  /// Queues input; the outcome arrives on the operation's reply channel. Refused at
  /// once (`QueueFull`, `Unhealthy`, `Retired`) when it cannot be queued.
  std::expected<void, PtyWriteFailure> submit_input(std::unique_ptr<PtyInputWrite> write);

  /// Queues a protocol reply (deadline 10 s); refusals are counted as suppressed replies.
  std::expected<void, PtyWriteFailure> enqueue_protocol_message(std::string payload);
  void record_suppressed_protocol_reply(PtySuppressedReplyCause cause);

  /// Wakes a write blocked for an operation whose token was cancelled.
  void nudge_if_cancelled();
  /// Wakes the owner out of a blocked write, so that it checks the deadline, the token
  /// and the state again at once.
  void cancel_io() { wake_owner(); }
  /// Decides, under the queue lock (the same lock under which the owner checks a
  /// deadline and starts an operation), what becomes of the input whose started flag is
  /// `started` once its `deadline` has passed; see `PtyInputWithdrawal`.
  PtyInputWithdrawal withdraw_unstarted_input(const std::atomic<bool>& started,
                                              PtyInstant deadline);
  /// The number of queued inputs and their bytes.
  std::pair<size_t, uint64_t> queued_input();
  void mark_unhealthy(bool register_abandoned);
  /// Closes: queued work fails `Retired`; an interrupt given here runs last, and the
  /// input stays open up to 5 s after it.
  void close(std::unique_ptr<PtyInterruptWrite> interrupt);
  void retire();
  /// After the child exited: close, give an operation in flight up to 1 s, then give
  /// it up as abandoned and retire.
  void retire_after_exit();
  /// Close without interrupt, then retire.
  void shutdown_now();

  /// Writes all of `bytes`, checking token, state and deadline before every call.
  PtyWriteOutcome write_all_and_flush(int input_fd, std::string_view bytes, PtyInstant deadline,
                                      const PtyCancellationToken* token);

  /// The marker of the automated message last cut off (used by the input admission rules).
  PoisonMutex<std::shared_ptr<PtyCancellationToken>>& interrupted_message_marker() {
    return interrupted_message_marker_;
  }

 private:
  class OwnerStream;
  PtyWriter(uint64_t process_id, uint64_t run_epoch, platform::EventFd wake);

  struct Queues {
    std::deque<std::unique_ptr<PtyWriteOperation>> input;
    std::deque<std::unique_ptr<PtyProtocolMessage>> protocol;
    std::optional<PtyInstant> drain_deadline;
    uint64_t suppressed[3] = {0, 0, 0};
    std::optional<PtyInstant> last_suppressed_line;
    std::shared_ptr<PtyCancellationToken> current_token;
    uint64_t queued_input_bytes = 0;
    uint64_t queued_protocol_bytes = 0;
    std::unique_ptr<PtyInterruptWrite> pending_interrupt;
    uint64_t protocol_streak = 0;
    bool in_flight = false;
    PtyWriterState state = PtyWriterState::Open;
  };

  std::optional<PtyWriteFailure> check_before_call(const PtyCancellationToken* token,
                                                   PtyInstant deadline, uint64_t accepted,
                                                   PtyWritePhase phase, bool indeterminate);
  /// Waits for room in the terminal: the failure to report, or nothing to go on.
  std::optional<PtyWriteFailure> wait_for_room(int input_fd, const PtyCancellationToken* token,
                                               PtyInstant deadline, uint64_t accepted,
                                               PtyWritePhase phase);
  void mark_unhealthy_locked(std::unique_lock<std::mutex>& lock, bool register_abandoned);
  void register_abandoned_locked();
  void release_abandoned();
  void wake_owner() { wake_.signal(); }
  void notify_completion();

  const uint64_t process_id_;
  const uint64_t run_epoch_;
  PoisonMutex<std::shared_ptr<PtyCancellationToken>> interrupted_message_marker_;
  // A plain mutex: a writer's queue lock is taken and its data used even after a holder
  // failed midway, so a poison mark would change nothing.
  std::mutex mutex_;
  Queues queues_;
  std::condition_variable completion_changed_;
  uint32_t completion_counter_ = 0;
  /// Wakes the owner: new work, close, retire, nudge, unhealthy.
  platform::EventFd wake_;
  std::atomic<bool> abandoned_{false};
};

/// The number of writer owners given up while possibly stuck in a write: in all and
/// for `process_id`.
std::pair<uint64_t, uint64_t> abandoned_pty_writer_owners(uint64_t process_id);

/// Whether a new run of `process_id` may start a writer owner: not when more than 7
/// owners were given up in all, or 2 or more for this process.
bool may_start_pty_writer_owner(uint64_t process_id);

/// Algorithm of the submitter: the outcome, or pending before `deadline`. At or after
/// the deadline the writer is retired and a last look decides.
PtyWritePoll poll_pty_write_result(PtyReplyReceiver& receiver, PtyInstant deadline,
                                   PtyWriter& writer);

}  // namespace plax
