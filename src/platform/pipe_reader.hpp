#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"

namespace plax::platform {

/// What a reader does once more than its cap has arrived.
enum class OverLimit {
  /// Stop reading: the writer may block on a full pipe until it is stopped.
  Stop,
  /// Keep reading to the end of the stream and drop the excess, so the writer can finish.
  Discard,
};

/// A cap on how much one reader keeps. When more than `max_bytes` arrive, the
/// reader raises `exceeded` (shared by the readers of one run, may be null), keeps
/// exactly the first `max_bytes` and reports itself cut. With `OverLimit::Stop` it
/// reads at most `max_bytes` + 1 bytes.
struct ReadLimit {
  size_t max_bytes = 0;
  std::shared_ptr<std::atomic<bool>> exceeded;
  OverLimit over_limit = OverLimit::Stop;
};

/// One thread that owns the read end of a pipe and collects what arrives until end
/// of stream, a read error (the bytes read so far are kept), the limit, or `stop()`.
/// It closes its end of the pipe when it finishes.
class PipeReader {
 public:
  /// Starts the thread. `thread_name` is at most 15 bytes.
  static std::expected<PipeReader, IoError> start(UniqueFd fd, std::optional<ReadLimit> limit,
                                                  const char* thread_name);

  PipeReader(PipeReader&&) noexcept;
  PipeReader& operator=(PipeReader&&) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  /// Stops and joins a reader that was not taken.
  ~PipeReader();

  bool finished() const;
  /// Waits until the reader has finished or `deadline` passes; true when finished.
  bool wait_finished_until(std::chrono::steady_clock::time_point deadline) const;
  /// Asks the reader to stop now, keeping what it has read.
  void stop();
  /// Joins the reader and hands over its buffer.
  std::string take();
  /// After `take()`: whether bytes beyond the limit arrived and were left out.
  bool cut() const;

 private:
  struct Shared;
  explicit PipeReader(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
};

}  // namespace plax::platform
