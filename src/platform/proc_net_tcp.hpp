#pragma once

// Listening TCP sockets from the kernel's socket tables (/proc/net/tcp and /proc/net/tcp6) and
// the socket inodes a process holds (/proc/<pid>/fd links "socket:[inode]").

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/proc_read_budget.hpp"

namespace plax::platform {

/// One socket in the LISTEN state.
struct TcpListener {
  uint64_t inode = 0;
  /// The local address as a URL host: "127.0.0.1", "[::1]".
  std::string address;
  uint16_t port = 0;
  /// Bound to every interface: 0.0.0.0, :: or ::ffff:0.0.0.0.
  bool any_address = false;

  friend bool operator==(const TcpListener&, const TcpListener&) = default;
};

enum class TcpTable { V4, V6 };

/// The LISTEN rows of the text of one socket table, in table order; rows of another shape are
/// skipped. Addresses are read as the kernel prints them: 32-bit words in host byte order.
std::vector<TcpListener> parse_proc_net_tcp(std::string_view text, TcpTable table);

/// The listening sockets of /proc/net/tcp followed by those of /proc/net/tcp6 (a kernel
/// without IPv6 has no second table).
std::expected<std::vector<TcpListener>, IoError> read_tcp_listeners(ProcReadBudget& budget);

/// The inode of a descriptor link text "socket:[inode]".
std::optional<uint64_t> socket_inode_from_link(std::string_view link);

/// The socket inodes among the open descriptors of `pid`, ascending and without duplicates.
/// A process that has gone, or whose descriptors may not be read, holds none.
std::expected<std::vector<uint64_t>, IoError> read_socket_inodes(pid_t pid, ProcReadBudget& budget);

}  // namespace plax::platform
