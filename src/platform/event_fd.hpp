#pragma once

// A wake-up counter that a thread can sleep on with poll(2) beside other
// descriptors: any thread signals it, the sleeper drains it.

#include <expected>

#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"

namespace plax::platform {

class EventFd {
 public:
  /// A non-blocking, close-on-exec event counter.
  static std::expected<EventFd, IoError> create();

  EventFd(EventFd&&) noexcept = default;
  EventFd& operator=(EventFd&&) noexcept = default;

  int get() const { return fd_.get(); }

  /// Wakes every poll(2) that waits on this descriptor until the next `drain()`.
  void signal() const;
  /// Clears pending signals so that the next poll(2) sleeps again.
  void drain() const;

 private:
  explicit EventFd(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace plax::platform
