#include "process/ports/listening_ports.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "process/inspection/records/inspection_cancel.hpp"
#include "process/ports/os_listing_stats.hpp"

namespace plax::ports {
namespace {

uint16_t port_number(const ListeningPort& port) {
  unsigned value = 0;
  std::string_view text = port.display;
  if (text.starts_with('+')) text.remove_prefix(1);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > 0xFFFF) return 0;
  return static_cast<uint16_t>(value);
}

void sort_by_port(std::vector<ListeningPort>& ports) {
  std::ranges::stable_sort(ports, {}, port_number);
}

ListeningPort to_listening_port(const platform::TcpListener& listener) {
  // A wildcard socket is reached through the local host name.
  const std::string host = listener.any_address ? "localhost" : listener.address;
  return ListeningPort{.url = fmt::format("http://{}:{}", host, listener.port),
                       .display = std::to_string(listener.port),
                       .protocol = "TCP",
                       .is_public = listener.any_address};
}

std::vector<int32_t> inspected_pids(std::span<const PortScanItem> items) {
  std::vector<int32_t> pids;
  for (const auto& item : items) {
    for (int32_t pid : item.pids) {
      if (pid > 0) pids.push_back(pid);
    }
  }
  std::ranges::sort(pids);
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

uint64_t whole_ms(std::chrono::steady_clock::duration elapsed) {
  if (elapsed.count() < 0) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

std::expected<std::vector<OwnedListener>, IoError> read_owned_listeners(
    std::span<const int32_t> pids, platform::ProcReadBudget& budget) {
  std::unordered_map<uint64_t, std::vector<int32_t>> holders;
  for (int32_t pid : pids) {  // ascending, so each holder list is too
    auto inodes = platform::read_socket_inodes(pid, budget);
    if (!inodes) return std::unexpected(inodes.error());
    for (uint64_t inode : *inodes) holders[inode].push_back(pid);
  }
  auto listeners = platform::read_tcp_listeners(budget);
  if (!listeners) return std::unexpected(listeners.error());

  std::vector<OwnedListener> owned;
  for (auto& listener : *listeners) {
    auto found = holders.find(listener.inode);
    // Inode 0 marks a socket whose owner the kernel no longer knows.
    if (listener.inode == 0 || found == holders.end()) continue;
    for (int32_t pid : found->second) owned.push_back({pid, listener});
  }
  return owned;
}

PortsByPid ports_by_pid_from_listing(std::span<const OwnedListener> listing) {
  PortsByPid by_pid;
  std::set<std::pair<int32_t, uint16_t>> seen;
  for (const auto& [pid, listener] : listing) {
    if (!seen.emplace(pid, listener.port).second) continue;
    by_pid[pid].push_back(to_listening_port(listener));
  }
  for (auto& [pid, ports] : by_pid) sort_by_port(ports);
  return by_pid;
}

PortsByProcess ports_by_item(std::span<const PortScanItem> items, const PortsByPid& by_pid) {
  PortsByProcess by_item;
  for (const auto& item : items) {
    std::vector<int32_t> pids = item.pids;
    std::ranges::sort(pids);
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::vector<ListeningPort> kept;
    std::set<std::string> displays;
    for (int32_t pid : pids) {
      auto found = by_pid.find(pid);
      if (found == by_pid.end()) continue;
      for (const auto& port : found->second) {
        if (displays.insert(port.display).second) kept.push_back(port);
      }
    }
    sort_by_port(kept);
    by_item[item.process_id] = std::move(kept);
  }
  return by_item;
}

PortsByProcess parse_listening_ports(std::span<const PortScanItem> items, PortsByPid& by_pid) {
  const auto pids = inspected_pids(items);
  if (pids.empty()) return ports_by_item(items, {});

  const auto started = std::chrono::steady_clock::now();
  platform::ProcReadBudget budget(started + kListingTimeout, kListingOutputLimit,
                                  inspection::current_inspection_cancel_token().flag());
  auto listing = read_owned_listeners(pids, budget);
  auto& stats = os_listing_stats();
  stats.subprocesses += 1;
  stats.os_time_ms += whole_ms(std::chrono::steady_clock::now() - started);

  if (!listing) {
    stats.last_error = listing.error().display();
    by_pid.clear();
    return ports_by_item(items, by_pid);
  }
  by_pid = ports_by_pid_from_listing(*listing);
  return ports_by_item(items, by_pid);
}

}  // namespace plax::ports
