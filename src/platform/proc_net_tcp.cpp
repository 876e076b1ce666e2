#include "platform/proc_net_tcp.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "platform/unique_fd.hpp"

namespace plax::platform {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

constexpr std::string_view kListenState = "0A";

std::optional<uint32_t> parse_hex32(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint16_t> parse_hex_port(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  uint16_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_columns(std::string_view line) {
  std::vector<std::string_view> columns;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > pos) columns.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return columns;
}

/// "0100007F:1F90" in the table's address form: the address words are the kernel's in-memory
/// 32-bit values printed as numbers, the port a plain number.
std::optional<TcpListener> parse_local_address(std::string_view text, TcpTable table) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_hex_port(text.substr(colon + 1));
  std::string_view words = text.substr(0, colon);
  if (!port) return std::nullopt;

  TcpListener listener;
  listener.port = *port;
  char rendered[INET6_ADDRSTRLEN] = {};
  if (table == TcpTable::V4) {
    auto word = parse_hex32(words);
    if (!word) return std::nullopt;
    in_addr address{};
    std::memcpy(&address, &*word, sizeof address);
    ::inet_ntop(AF_INET, &address, rendered, sizeof rendered);
    listener.address = rendered;
    listener.any_address = address.s_addr == INADDR_ANY;
    return listener;
  }
  if (words.size() != 32) return std::nullopt;
  in6_addr address{};
  for (size_t i = 0; i < 4; ++i) {
    auto word = parse_hex32(words.substr(i * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(address.s6_addr + i * 4, &*word, 4);
  }
  ::inet_ntop(AF_INET6, &address, rendered, sizeof rendered);
  listener.address = std::string("[") + rendered + "]";
  // Under the default bindv6only=0 a socket on :: also takes IPv4 connections on every
  // interface; the mapped 0.0.0.0 is the same wildcard written the IPv4 way.
  static const in6_addr mapped_any = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}}};
  listener.any_address =
      IN6_IS_ADDR_UNSPECIFIED(&address) || std::memcmp(&address, &mapped_any, sizeof address) == 0;
  return listener;
}

}  // namespace

std::vector<TcpListener> parse_proc_net_tcp(std::string_view text, TcpTable table) {
  std::vector<TcpListener> listeners;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;

    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    auto columns = split_columns(line);
    if (columns.size() < 10 || columns[3] != kListenState) continue;
    auto listener = parse_local_address(columns[1], table);
    if (!listener) continue;
    auto [end_inode, error] =
        std::from_chars(columns[9].data(), columns[9].data() + columns[9].size(), listener->inode);
    if (error != std::errc{} || end_inode != columns[9].data() + columns[9].size()) continue;
    listeners.push_back(std::move(*listener));
  }
  return listeners;
}

std::expected<std::vector<TcpListener>, IoError> read_tcp_listeners(ProcReadBudget& budget) {
  auto v4 = budget.read_file("/proc/net/tcp");
  if (!v4) return std::unexpected(v4.error());
  auto listeners = parse_proc_net_tcp(*v4, TcpTable::V4);
  auto v6 = budget.read_file("/proc/net/tcp6");
  if (!v6) {
    if (v6.error().kind == IoErrorKind::NotFound) return listeners;
    return std::unexpected(v6.error());
  }
  auto more = parse_proc_net_tcp(*v6, TcpTable::V6);
  listeners.insert(listeners.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
  return listeners;
}

std::optional<uint64_t> socket_inode_from_link(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (!link.starts_with(prefix) || !link.ends_with(']')) return std::nullopt;
  std::string_view digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
  uint64_t inode = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return inode;
}

std::expected<std::vector<uint64_t>, IoError> read_socket_inodes(pid_t pid,
                                                                 ProcReadBudget& budget) {
  if (auto ok = budget.check(); !ok) return std::unexpected(ok.error());
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
  UniqueFd dir_fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return std::vector<uint64_t>{};  // gone, or not ours to look into
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(dir_fd.get()));
  if (!dir) return std::unexpected(IoError::from_errno(errno, path));
  const int fd = dir_fd.release();  // the directory stream owns it now
  std::vector<uint64_t> inodes;
  size_t seen = 0;
  char link[64];
  while (dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    if (++seen % 256 == 0) {
      if (auto ok = budget.check(); !ok) return std::unexpected(ok.error());
    }
    ssize_t n = ::readlinkat(fd, entry->d_name, link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link) continue;
    if (auto inode = socket_inode_from_link(std::string_view(link, static_cast<size_t>(n)))) {
      inodes.push_back(*inode);
    }
  }
  std::ranges::sort(inodes);
  inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
  return inodes;
}

}  // namespace plax::platform
