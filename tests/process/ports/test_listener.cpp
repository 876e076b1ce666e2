#include "process/ports/test_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace plax::testing {
namespace {

struct Ready {
  pid_t holder = -1;
  uint16_t port = 0;
};

/// Runs in the forked process: only async-signal-safe calls from here on.
[[noreturn]] void listen_and_report(const sockaddr_storage& address, socklen_t length,
                                    int report_fd) {
  Ready ready{::getpid(), 0};
  int fd = ::socket(address.ss_family, SOCK_STREAM, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(fd, 4) != 0) {
    ::_exit(1);
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  ready.port =
      ntohs(address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(bound).sin_port
                                         : reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
  if (::write(report_fd, &ready, sizeof ready) != sizeof ready) ::_exit(1);
  ::close(report_fd);
  while (true) ::pause();
}

}  // namespace

TestListener TestListener::start(const std::string& address, Holder holder) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof *v6;
  } else {
    throw std::invalid_argument("not an address: " + address);
  }

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::setpgid(0, 0);
    ::close(report[0]);
    if (holder == Holder::Child) listen_and_report(storage, length, report[1]);
    if (::fork() == 0) listen_and_report(storage, length, report[1]);
    ::close(report[1]);
    while (true) ::pause();
  }
  ::setpgid(child, child);
  ::close(report[1]);
  TestListener listener;
  listener.child_ = child;
  Ready ready;
  ssize_t n = ::read(report[0], &ready, sizeof ready);
  ::close(report[0]);
  if (n != sizeof ready) throw std::runtime_error("listener did not start");
  listener.holder_ = ready.holder;
  listener.port_ = ready.port;
  return listener;
}

TestListener::TestListener(TestListener&& other) noexcept
    : child_(std::exchange(other.child_, -1)),
      holder_(std::exchange(other.holder_, -1)),
      port_(other.port_) {}

TestListener::~TestListener() {
  if (child_ <= 0) return;
  ::kill(-child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
}

}  // namespace plax::testing
