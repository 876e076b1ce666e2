#pragma once

// A real child process that listens on a TCP socket, for tests of the port listing. The socket
// is opened either by the child itself or by a grandchild that the child started, so that the
// tree child -> grandchild exists while the test looks.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace plax::testing {

class TestListener {
 public:
  enum class Holder { Child, Grandchild };

  /// Starts a child (its own process group) and waits until the socket on `address` (an IPv4
  /// or IPv6 literal) listens on a port the system picked.
  static TestListener start(const std::string& address, Holder holder = Holder::Child);

  TestListener(TestListener&& other) noexcept;
  TestListener(const TestListener&) = delete;
  TestListener& operator=(const TestListener&) = delete;
  TestListener& operator=(TestListener&&) = delete;
  /// Kills the child's process group and reaps the child.
  ~TestListener();

  /// The direct child.
  pid_t child_pid() const { return child_; }
  /// The process that holds the listening socket.
  pid_t holder_pid() const { return holder_; }
  uint16_t port() const { return port_; }

 private:
  TestListener() = default;
  pid_t child_ = -1;
  pid_t holder_ = -1;
  uint16_t port_ = 0;
};

}  // namespace plax::testing
