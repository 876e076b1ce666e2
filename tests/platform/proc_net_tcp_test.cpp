#include "platform/proc_net_tcp.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

#include "platform/unique_fd.hpp"

namespace plax::platform {
namespace {

using namespace std::chrono_literals;

// Rows as a little-endian kernel prints them: address words are in-memory 32-bit values.
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "40001 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:0FA0 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "40002 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "40003 1 0000000000000000 20 4 30 10 -1\n"
    "   3: 1401A8C0:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "40004 1 0000000000000000 100 0 0 10 0\n"
    "   4: 0100007F:1F91 00000000:0000 0A 00000000:00000000\n"
    "   5: 0100007Z:1F92 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "40005 1 0000000000000000 100 0 0 10 0\n"
    "   6: 0100007F:1F90 0100007F:D432 06 00000000:00000000 03:00001770 00000000     0        0 "
    "0 3 0000000000000000\n"
    "   7: 0100007F:1F9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "40006 1 0000000000000000 100 0 0 10 0";  // no newline after the last row

constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:1435 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1000        0 50001 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000000000000000000000000000:0FA0 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1000        0 50002 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0000000000000000FFFF000000000000:0BB8 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1000        0 50003 1 0000000000000000 100 0 0 10 0\n"
    "   3: 0000000000000000FFFF00000100007F:0BB9 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1000        0 50004 1 0000000000000000 100 0 0 10 0\n"
    "   4: 000080FE000000000000000001000000:2328 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1000        0 50005 1 0000000000000000 100 0 0 10 0\n"
    "   5: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "50006 1 0000000000000000 100 0 0 10 0\n";

TEST(ParseProcNetTcp, KeepsListeningRowsAndReadsHostOrderWords) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP();
  EXPECT_EQ(parse_proc_net_tcp(kTcp, TcpTable::V4), (std::vector<TcpListener>{
                                                        {40001, "127.0.0.1", 8080, false},
                                                        {40002, "0.0.0.0", 4000, true},
                                                        {40004, "192.168.1.20", 8080, false},
                                                    }));
  EXPECT_EQ(parse_proc_net_tcp(kTcp6, TcpTable::V6),
            (std::vector<TcpListener>{
                {50001, "[::1]", 5173, false},
                {50002, "[::]", 4000, true},
                {50003, "[::ffff:0.0.0.0]", 3000, true},
                {50004, "[::ffff:127.0.0.1]", 3001, false},
                {50005, "[fe80::1]", 9000, false},
                // an IPv4-width address in the IPv6 table is not a row of that table
            }));
}

TEST(SocketInodeFromLink, AcceptsOnlySocketLinks) {
  const struct {
    std::string_view link;
    std::optional<uint64_t> inode;
  } cases[] = {
      {"socket:[123]", 123},          {"socket:[0]", 0},
      {"pipe:[123]", std::nullopt},   {"socket:[]", std::nullopt},
      {"socket:[12a]", std::nullopt}, {"socket:[123", std::nullopt},
      {"/dev/null", std::nullopt},    {"anon_inode:[eventfd]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(socket_inode_from_link(c.link), c.inode) << c.link;
}

/// A listening socket of this test process on a loopback address.
struct OwnListener {
  UniqueFd fd;
  uint16_t port = 0;
  uint64_t inode = 0;
};

OwnListener listen_on(int family) {
  OwnListener own{UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  }
  EXPECT_EQ(::bind(own.fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::listen(own.fd.get(), 4), 0);
  EXPECT_EQ(::getsockname(own.fd.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  own.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                     : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  struct stat info {};
  EXPECT_EQ(::fstat(own.fd.get(), &info), 0);
  own.inode = info.st_ino;
  return own;
}

TEST(ReadTcpListeners, FindsThisProcessesSocketsAndTheirInodes) {
  auto v4 = listen_on(AF_INET);
  auto v6 = listen_on(AF_INET6);
  std::atomic<bool> cancel{false};
  ProcReadBudget budget(std::chrono::steady_clock::now() + 3s, 4u << 20, cancel);

  auto inodes = read_socket_inodes(::getpid(), budget);
  ASSERT_TRUE(inodes) << inodes.error().message;
  EXPECT_TRUE(std::ranges::binary_search(*inodes, v4.inode));
  EXPECT_TRUE(std::ranges::binary_search(*inodes, v6.inode));

  auto listeners = read_tcp_listeners(budget);
  ASSERT_TRUE(listeners) << listeners.error().message;
  EXPECT_NE(std::ranges::find(*listeners, TcpListener{v4.inode, "127.0.0.1", v4.port, false}),
            listeners->end());
  EXPECT_NE(std::ranges::find(*listeners, TcpListener{v6.inode, "[::1]", v6.port, false}),
            listeners->end());
  EXPECT_GT(budget.bytes_read(), 0u);
}

TEST(ReadSocketInodes, AProcessThatIsGoneHoldsNone) {
  std::atomic<bool> cancel{false};
  ProcReadBudget budget(std::chrono::steady_clock::now() + 3s, 4u << 20, cancel);
  // Above the largest pid Linux hands out.
  auto inodes = read_socket_inodes(4194305 + 1, budget);
  ASSERT_TRUE(inodes);
  EXPECT_TRUE(inodes->empty());
}

TEST(ProcReadBudget, StopsOnCancelOutputLimitAndDeadline) {
  const auto now = std::chrono::steady_clock::now();
  const struct {
    const char* name;
    bool cancelled;
    uint64_t max_bytes;
    std::chrono::steady_clock::time_point deadline;
    IoErrorKind kind;
    const char* text;
  } cases[] = {
      {"cancelled", true, 4u << 20, now + 3s, IoErrorKind::Interrupted, "inspection cancelled"},
      {"over the limit", false, 10, now + 3s, IoErrorKind::InvalidData,
       "inspection output limit exceeded"},
      {"deadline passed", false, 4u << 20, now - 1ms, IoErrorKind::TimedOut,
       "inspection command timed out"},
  };
  for (const auto& c : cases) {
    std::atomic<bool> cancel{c.cancelled};
    ProcReadBudget budget(c.deadline, c.max_bytes, cancel);
    auto listeners = read_tcp_listeners(budget);
    ASSERT_FALSE(listeners) << c.name;
    EXPECT_EQ(listeners.error(), (IoError{c.kind, c.text})) << c.name;
  }
}

}  // namespace
}  // namespace plax::platform
