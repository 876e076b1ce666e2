#pragma once

// The bounded queue between a run's output reader and its collector: the reader blocks
// while it is full, and the collector sees the end only after every queued chunk.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <variant>
#include <vector>

namespace plax {

/// Exactly the bytes of one read.
using OutputChunk = std::vector<std::uint8_t>;

/// Chunks a run may have queued before its reader waits.
inline constexpr std::size_t kOutputChunkCapacity = 4096;

/// What a run's reader counts of its reads and hand-overs; the reader adds, the output
/// pump resets them after a batch fed with terminal diagnostics on.
struct PtyReaderStats {
  std::atomic<std::uint64_t> chunks{0};
  std::atomic<std::uint64_t> bytes{0};
  /// Reads of 1024 bytes or more.
  std::atomic<std::uint64_t> large_chunks{0};
  std::atomic<std::uint64_t> largest_chunk{0};
  /// Hand-overs that took 1 ms or longer, their total and the longest.
  std::atomic<std::uint64_t> slow_sends{0};
  std::atomic<std::uint64_t> slow_send_micros{0};
  std::atomic<std::uint64_t> longest_send_micros{0};

  void reset() noexcept;
};

class OutputChunkChannel {
 public:
  /// Nothing queued yet, the reader still runs.
  struct Empty {};
  /// The reader has ended and every chunk was taken.
  struct Disconnected {};
  using Received = std::variant<OutputChunk, Empty, Disconnected>;

  explicit OutputChunkChannel(std::size_t capacity = kOutputChunkCapacity) : capacity_(capacity) {}

  /// Queues a chunk, waiting while the queue is full; false once the collector is gone
  /// (the chunk is dropped).
  bool send(OutputChunk chunk);
  /// Takes the oldest chunk without waiting.
  Received try_receive();
  /// Takes the oldest chunk, waiting up to `timeout` for one.
  Received receive_for(std::chrono::steady_clock::duration timeout);

  /// The reader's end: nothing more will be sent.
  void close_sender();
  /// The collector's end: a waiting or later send fails.
  void close_receiver();

 private:
  Received take_locked();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<OutputChunk> queue_;
  std::size_t capacity_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace plax
