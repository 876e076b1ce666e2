#pragma once

// The listening TCP ports of the processes of an inspection: one system listing per call, kept
// to the inspected pids, as one list per pid and one list per managed process merged over its
// tree.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/proc_net_tcp.hpp"
#include "process/inspection/records/inspection_records.hpp"

namespace plax::ports {

using inspection::ListeningPort;
using inspection::PortScanItem;

using PortsByPid = std::map<int32_t, std::vector<ListeningPort>>;
using PortsByProcess = std::map<int64_t, std::vector<ListeningPort>>;

/// How long one listing may take and how much it may read.
inline constexpr std::chrono::seconds kListingTimeout{3};
inline constexpr uint64_t kListingOutputLimit = 4 * 1024 * 1024;

/// One listening socket and one inspected process holding it, in listing order.
struct OwnedListener {
  int32_t pid = 0;
  platform::TcpListener listener;
};

/// Reads the listening sockets of the system and joins them with the sockets that each of
/// `pids` holds: the sockets of /proc/net/tcp, then those of tcp6, each with its holders in
/// ascending pid order.
std::expected<std::vector<OwnedListener>, IoError> read_owned_listeners(
    std::span<const int32_t> pids, platform::ProcReadBudget& budget);

/// The ports of each pid, ordered by port number. The first socket of a pid on a port wins.
PortsByPid ports_by_pid_from_listing(std::span<const OwnedListener> listing);

/// The ports of each item over its pids (lowest pid first on a shared port), ordered by port.
PortsByProcess ports_by_item(std::span<const PortScanItem> items, const PortsByPid& by_pid);

/// Lists the system's listening sockets once for every pid of `items` and returns each item's
/// ports; `by_pid` is replaced by the ports of each inspected pid that listens. Never fails: a
/// failed listing gives empty lists and its text in this thread's `OsListingStats`, which also
/// counts the run and its duration. Stops when the current job's cancel token is raised.
PortsByProcess parse_listening_ports(std::span<const PortScanItem> items, PortsByPid& by_pid);

}  // namespace plax::ports
