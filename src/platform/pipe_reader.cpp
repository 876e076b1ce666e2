#include "platform/pipe_reader.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace plax::platform {

struct PipeReader::Shared {
  UniqueFd fd;
  UniqueFd wake;  // eventfd that `stop()` signals
  std::optional<ReadLimit> limit;
  std::string buffer;
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable done_changed;
  bool done = false;
  bool cut = false;

  void run() {
    constexpr size_t kChunk = 64 * 1024;
    const size_t cap = limit ? limit->max_bytes + 1 : SIZE_MAX;
    while (buffer.size() < cap) {
      pollfd entries[2] = {{fd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      int ready = ::poll(entries, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (entries[1].revents != 0) break;
      size_t want = std::min(kChunk, cap - buffer.size());
      size_t old_size = buffer.size();
      buffer.resize(old_size + want);
      ssize_t n = ::read(fd.get(), buffer.data() + old_size, want);
      if (n < 0) {
        buffer.resize(old_size);
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      buffer.resize(old_size + static_cast<size_t>(n));
      if (n == 0) break;
    }
    if (limit && buffer.size() > limit->max_bytes) {
      buffer.resize(limit->max_bytes);
      buffer.shrink_to_fit();
      cut = true;
      if (limit->exceeded) limit->exceeded->store(true);
      if (limit->over_limit == OverLimit::Discard) discard_rest();
    }
    fd.reset();
    std::lock_guard lock(mutex);
    done = true;
    done_changed.notify_all();
  }

  /// Reads and drops the rest of the stream until its end, a read error or `stop()`.
  void discard_rest();
};

void PipeReader::Shared::discard_rest() {
  char scratch[64 * 1024];
  while (true) {
    pollfd entries[2] = {{fd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    int ready = ::poll(entries, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents != 0) return;
    ssize_t n = ::read(fd.get(), scratch, sizeof scratch);
    if (n == 0) return;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return;
  }
}

std::expected<PipeReader, IoError> PipeReader::start(UniqueFd fd, std::optional<ReadLimit> limit,
                                                     const char* thread_name) {
  auto shared = std::make_unique<Shared>();
  shared->fd = std::move(fd);
  shared->limit = std::move(limit);
  shared->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!shared->wake) return std::unexpected(IoError::from_errno(errno));
  try {
    Shared* raw = shared.get();
    shared->thread = std::thread([raw] { raw->run(); });
  } catch (const std::system_error& error) {
    return std::unexpected(IoError{IoErrorKind::Other, error.what()});
  }
  pthread_setname_np(shared->thread.native_handle(), thread_name);
  return PipeReader(std::move(shared));
}

PipeReader::PipeReader(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}

PipeReader::PipeReader(PipeReader&&) noexcept = default;

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    if (shared_) {
      stop();
      if (shared_->thread.joinable()) shared_->thread.join();
    }
    shared_ = std::move(other.shared_);
  }
  return *this;
}

PipeReader::~PipeReader() {
  if (!shared_) return;
  stop();
  if (shared_->thread.joinable()) shared_->thread.join();
}

bool PipeReader::finished() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->done;
}

bool PipeReader::wait_finished_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->done_changed.wait_until(lock, deadline, [&] { return shared_->done; });
}

void PipeReader::stop() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(shared_->wake.get(), &one, sizeof one);
}

std::string PipeReader::take() {
  if (shared_->thread.joinable()) shared_->thread.join();
  return std::move(shared_->buffer);
}

bool PipeReader::cut() const { return finished() && shared_->cut; }

}  // namespace plax::platform
