#pragma once

// Bounds on one inspection's reading of /proc: a deadline, a byte limit over everything read,
// and a cancel flag, checked between reads.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "platform/io_error.hpp"

namespace plax::platform {

class ProcReadBudget {
 public:
  ProcReadBudget(std::chrono::steady_clock::time_point deadline, uint64_t max_bytes,
                 const std::atomic<bool>& cancel)
      : deadline_(deadline), max_bytes_(max_bytes), cancel_(cancel) {}

  /// Fails with "inspection cancelled" (interrupted), "inspection output limit exceeded"
  /// (invalid data) or "inspection command timed out" (timed out), checked in that order.
  std::expected<void, IoError> check() const;

  /// Reads a whole file, checking the bounds between reads. An `open` failure is returned
  /// with its errno category, so that callers can tell a missing file apart.
  std::expected<std::string, IoError> read_file(const char* path);

  /// Reads a whole file relative to the folder `dir_fd`.
  std::expected<std::string, IoError> read_file_at(int dir_fd, const char* path);

  uint64_t bytes_read() const { return bytes_read_; }

 private:
  std::expected<std::string, IoError> read_open_file(int fd);

  std::chrono::steady_clock::time_point deadline_;
  uint64_t max_bytes_;
  const std::atomic<bool>& cancel_;
  uint64_t bytes_read_ = 0;
};

}  // namespace plax::platform
