#include "process/attention/observations/session_diagnostics_channel.hpp"

#include <limits>

namespace plax {

bool DiagnosticsChannel::send(DiagnosticsMessage message) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(message));
  return true;
}

std::optional<DiagnosticsMessage> DiagnosticsChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  DiagnosticsMessage message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

void DiagnosticsChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

void DiagnosticsHandle::count_drop() const {
  if (!dropped) return;
  uint64_t seen = dropped->load(std::memory_order_relaxed);
  while (seen != std::numeric_limits<uint64_t>::max() &&
         !dropped->compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) {
  }
}

uint64_t DiagnosticsHandle::dropped_count() const {
  return dropped ? dropped->load(std::memory_order_relaxed) : 0;
}

DiagnosticsHandle new_diagnostics_handle() {
  return {std::make_shared<DiagnosticsChannel>(), std::make_shared<std::atomic<uint64_t>>(0)};
}

std::optional<DiagnosticsHandle> take_diagnostics_handle(DiagnosticsSlot& slot) {
  auto guard = slot.try_lock();
  if (!guard) return std::nullopt;
  return **guard;
}

void release_diagnostics_handle(std::optional<DiagnosticsHandle>& handle) { handle.reset(); }

}  // namespace plax
