#pragma once

// The one-shot answer channel between an inspection requester and the worker. The worker never
// waits on it: a requester that has gone simply leaves the answer unread.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/inspection/records/inspection_records.hpp"

namespace plax::inspection {

/// What the worker answers for one job: one result per requested process, or why the job
/// failed.
using InspectionAnswer = std::expected<std::vector<ProcessInspection>, std::string>;

/// Why a requester got no answer.
enum class InspectionWaitFailure {
  /// The worker dropped the job without answering (discarded, or the worker ended).
  Stopped,
  /// The deadline passed first.
  TimedOut,
};

namespace detail {
struct InspectionReplySlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<InspectionAnswer> answer;
  bool sender_gone = false;
};
}  // namespace detail

/// The worker's side: answers once; dropping it unanswered tells the requester the job ended
/// without an answer.
class InspectionReplySender {
 public:
  explicit InspectionReplySender(std::shared_ptr<detail::InspectionReplySlot> slot)
      : slot_(std::move(slot)) {}
  InspectionReplySender(InspectionReplySender&& other) noexcept = default;
  InspectionReplySender& operator=(InspectionReplySender&& other) noexcept {
    if (this != &other) {
      close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~InspectionReplySender() { close(); }

  /// Hands the answer over and wakes the requester; does nothing after the first call.
  void send(InspectionAnswer answer);

 private:
  void close();

  std::shared_ptr<detail::InspectionReplySlot> slot_;
};

/// The requester's side.
class InspectionReplyReceiver {
 public:
  explicit InspectionReplyReceiver(std::shared_ptr<detail::InspectionReplySlot> slot)
      : slot_(std::move(slot)) {}

  /// Waits until the answer arrives, the sender is dropped, or `deadline` passes.
  std::expected<InspectionAnswer, InspectionWaitFailure> wait_until(
      std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<detail::InspectionReplySlot> slot_;
};

/// A connected sender and receiver.
std::pair<InspectionReplySender, InspectionReplyReceiver> make_inspection_reply();

}  // namespace plax::inspection
