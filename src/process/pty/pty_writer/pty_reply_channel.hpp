#pragma once

// A one-slot channel that carries the outcome of one writer operation to its submitter.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "process/pty/pty_writer/pty_write_outcome.hpp"

namespace plax {

namespace detail {
struct PtyReplySlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<PtyWriteOutcome> outcome;
  bool sender_gone = false;
};
}  // namespace detail

/// The sending end: sends at most once; dropping it unsent disconnects the channel.
class PtyReplySender {
 public:
  explicit PtyReplySender(std::shared_ptr<detail::PtyReplySlot> slot) : slot_(std::move(slot)) {}
  PtyReplySender(PtyReplySender&&) noexcept = default;
  PtyReplySender& operator=(PtyReplySender&&) = delete;
  PtyReplySender(const PtyReplySender&) = delete;
  ~PtyReplySender() { finish(std::nullopt); }

  void send(PtyWriteOutcome outcome) { finish(std::move(outcome)); }

 private:
  void finish(std::optional<PtyWriteOutcome> outcome) {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->outcome = std::move(outcome);
      slot_->sender_gone = true;
    }
    slot_->changed.notify_all();
    slot_.reset();
  }

  std::shared_ptr<detail::PtyReplySlot> slot_;
};

/// What a look at the receiving end found.
enum class PtyReplyState { Pending, Received, Disconnected };

class PtyReplyReceiver {
 public:
  explicit PtyReplyReceiver(std::shared_ptr<detail::PtyReplySlot> slot) : slot_(std::move(slot)) {}

  /// Looks without waiting; on `Received` the outcome is in `*out`.
  PtyReplyState try_receive(std::optional<PtyWriteOutcome>* out) {
    std::lock_guard lock(slot_->mutex);
    return take(out);
  }

  /// Waits until the outcome arrives, the sender is gone or `deadline` passes.
  PtyReplyState receive_until(PtyInstant deadline, std::optional<PtyWriteOutcome>* out) {
    std::unique_lock lock(slot_->mutex);
    slot_->changed.wait_until(lock, deadline, [&] { return slot_->sender_gone; });
    return take(out);
  }

 private:
  PtyReplyState take(std::optional<PtyWriteOutcome>* out) {
    if (!slot_->sender_gone) return PtyReplyState::Pending;
    if (!slot_->outcome) return PtyReplyState::Disconnected;
    *out = std::exchange(slot_->outcome, std::nullopt);
    return out->has_value() ? PtyReplyState::Received : PtyReplyState::Disconnected;
  }

  std::shared_ptr<detail::PtyReplySlot> slot_;
};

inline std::pair<PtyReplySender, PtyReplyReceiver> make_pty_reply_channel() {
  auto slot = std::make_shared<detail::PtyReplySlot>();
  return {PtyReplySender(slot), PtyReplyReceiver(slot)};
}

}  // namespace plax
