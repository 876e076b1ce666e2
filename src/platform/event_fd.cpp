#include "platform/event_fd.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace plax::platform {

std::expected<EventFd, IoError> EventFd::create() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno, "eventfd"));
  return EventFd(UniqueFd(fd));
}

void EventFd::signal() const {
  uint64_t one = 1;
  // A full counter (EAGAIN) is already signalled; nothing else can fail here.
  while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void EventFd::drain() const {
  uint64_t value = 0;
  while (::read(fd_.get(), &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace plax::platform
