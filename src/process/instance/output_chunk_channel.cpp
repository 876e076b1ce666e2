#include "process/instance/output_chunk_channel.hpp"

namespace plax {

void PtyReaderStats::reset() noexcept {
  for (auto* counter : {&chunks, &bytes, &large_chunks, &largest_chunk, &slow_sends,
                        &slow_send_micros, &longest_send_micros}) {
    counter->store(0, std::memory_order_relaxed);
  }
}

bool OutputChunkChannel::send(OutputChunk chunk) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return receiver_closed_ || queue_.size() < capacity_; });
  if (receiver_closed_) return false;
  queue_.push_back(std::move(chunk));
  lock.unlock();
  changed_.notify_all();
  return true;
}

OutputChunkChannel::Received OutputChunkChannel::take_locked() {
  if (queue_.empty()) {
    if (sender_closed_) return Disconnected{};
    return Empty{};
  }
  OutputChunk chunk = std::move(queue_.front());
  queue_.pop_front();
  return chunk;
}

OutputChunkChannel::Received OutputChunkChannel::try_receive() {
  std::unique_lock lock(mutex_);
  Received received = take_locked();
  lock.unlock();
  if (std::holds_alternative<OutputChunk>(received)) changed_.notify_all();
  return received;
}

OutputChunkChannel::Received OutputChunkChannel::receive_for(
    std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return !queue_.empty() || sender_closed_; });
  Received received = take_locked();
  lock.unlock();
  if (std::holds_alternative<OutputChunk>(received)) changed_.notify_all();
  return received;
}

void OutputChunkChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
  }
  changed_.notify_all();
}

void OutputChunkChannel::close_receiver() {
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    queue_.clear();
  }
  changed_.notify_all();
}

}  // namespace plax
