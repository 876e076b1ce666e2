#include "process/inspection/worker/inspection_reply.hpp"

namespace plax::inspection {

void InspectionReplySender::send(InspectionAnswer answer) {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->answer = std::move(answer);
    slot_->sender_gone = true;
  }
  slot_->changed.notify_all();
  slot_.reset();
}

void InspectionReplySender::close() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->sender_gone = true;
  }
  slot_->changed.notify_all();
  slot_.reset();
}

std::expected<InspectionAnswer, InspectionWaitFailure> InspectionReplyReceiver::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(slot_->mutex);
  const bool ended = slot_->changed.wait_until(lock, deadline, [&] { return slot_->sender_gone; });
  if (slot_->answer) return std::move(*slot_->answer);
  if (!ended) return std::unexpected(InspectionWaitFailure::TimedOut);
  return std::unexpected(InspectionWaitFailure::Stopped);
}

std::pair<InspectionReplySender, InspectionReplyReceiver> make_inspection_reply() {
  auto slot = std::make_shared<detail::InspectionReplySlot>();
  return {InspectionReplySender(slot), InspectionReplyReceiver(slot)};
}

}  // namespace plax::inspection
