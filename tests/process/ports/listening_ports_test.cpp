#include "process/ports/listening_ports.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "process/inspection/records/inspection_cancel.hpp"
#include "process/ports/os_listing_stats.hpp"
#include "process/ports/test_listener.hpp"

namespace plax::ports {
namespace {

using testing::TestListener;

OwnedListener row(int32_t pid, std::string address, uint16_t port, bool any = false,
                  uint64_t inode = 1) {
  return OwnedListener{pid, platform::TcpListener{inode, std::move(address), port, any}};
}

ListeningPort port(std::string host, uint16_t number, bool is_public = false) {
  return ListeningPort{fmt::format("http://{}:{}", host, number), std::to_string(number), "TCP",
                       is_public};
}

TEST(PortsByPidFromListing, RendersHostsAndKeepsTheFirstSocketOfAPidOnAPort) {
  const std::vector<OwnedListener> listing = {
      row(100, "0.0.0.0", 4000, true),  // IPv4 table first
      row(200, "127.0.0.1", 5173),
      row(200, "192.168.1.20", 8080),
      row(200, "127.0.0.1", 443),
      row(300, "[::ffff:0.0.0.0]", 3000, true),
      row(300, "[fe80::1]", 9000),
      row(100, "[::]", 4000, true),  // same pid and port over IPv6: the first one stays
      row(200, "[::1]", 5173),
      row(400, "[::1]", 5174),
  };
  const auto by_pid = ports_by_pid_from_listing(listing);

  const PortsByPid expected = {
      {100, {port("localhost", 4000, true)}},
      {200, {port("127.0.0.1", 443), port("127.0.0.1", 5173), port("192.168.1.20", 8080)}},
      {300, {port("localhost", 3000, true), port("[fe80::1]", 9000)}},
      {400, {port("[::1]", 5174)}},
  };
  EXPECT_EQ(by_pid, expected);
}

TEST(PortsByItem, MergesATreeWithTheLowestPidFirstOnASharedPort) {
  const PortsByPid by_pid = {
      {100, {port("localhost", 4000, true)}},
      {200, {port("127.0.0.1", 4000), port("127.0.0.1", 4001)}},
  };
  const std::vector<PortScanItem> items = {
      {.pids = {200, 100}, .pgid = std::nullopt, .process_id = 1},
      {.pids = {0, -5}, .pgid = 7, .process_id = 2},
      {.pids = {200}, .pgid = std::nullopt, .process_id = 3},
  };
  const auto by_item = ports_by_item(items, by_pid);
  const PortsByProcess expected = {
      {1, {port("localhost", 4000, true), port("127.0.0.1", 4001)}},
      {2, {}},
      {3, {port("127.0.0.1", 4000), port("127.0.0.1", 4001)}},
  };
  EXPECT_EQ(by_item, expected);
}

TEST(ParseListeningPorts, WithoutAPositivePidReadsNothing) {
  take_os_listing_stats();
  PortsByPid by_pid = {{5, {port("localhost", 1)}}};
  const std::vector<PortScanItem> items = {{.pids = {0}, .pgid = 9, .process_id = 4}};
  const auto by_item = parse_listening_ports(items, by_pid);
  EXPECT_EQ(by_item, (PortsByProcess{{4, {}}}));
  EXPECT_EQ(by_pid.size(), 1u);
  EXPECT_EQ(os_listing_stats(), OsListingStats{});
}

TEST(ParseListeningPorts, FindsRealListenersOnLoopbackAndOnTheIPv6Wildcard) {
  auto loopback = TestListener::start("127.0.0.1");
  auto wildcard = TestListener::start("::");
  auto loopback6 = TestListener::start("::1");
  take_os_listing_stats();

  const std::vector<PortScanItem> items = {
      {.pids = {loopback.child_pid()}, .pgid = std::nullopt, .process_id = 1},
      {.pids = {wildcard.child_pid()}, .pgid = std::nullopt, .process_id = 2},
      {.pids = {loopback6.child_pid()}, .pgid = std::nullopt, .process_id = 3},
      {.pids = {::getpid()}, .pgid = std::nullopt, .process_id = 4},
  };
  PortsByPid by_pid;
  const auto by_item = parse_listening_ports(items, by_pid);

  EXPECT_EQ(by_item.at(1), std::vector{port("127.0.0.1", loopback.port())});
  // Under bindv6only=0 a socket on :: takes IPv4 on every interface as well.
  EXPECT_EQ(by_item.at(2), std::vector{port("localhost", wildcard.port(), true)});
  EXPECT_EQ(by_item.at(3), std::vector{port("[::1]", loopback6.port())});
  EXPECT_TRUE(by_item.at(4).empty());
  EXPECT_EQ(by_pid.size(), 3u);
  EXPECT_EQ(by_pid.at(wildcard.child_pid()), by_item.at(2));

  const auto stats = take_os_listing_stats();
  EXPECT_EQ(stats.subprocesses, 1u);
  EXPECT_EQ(stats.last_error, std::nullopt);
}

TEST(ParseListeningPorts, FindsTheSocketOfAGrandchildThroughTheTree) {
  auto tree = TestListener::start("127.0.0.1", TestListener::Holder::Grandchild);
  ASSERT_NE(tree.holder_pid(), tree.child_pid());

  const std::vector<PortScanItem> items = {
      {.pids = {tree.child_pid(), tree.holder_pid()}, .pgid = std::nullopt, .process_id = 8},
      {.pids = {tree.child_pid()}, .pgid = std::nullopt, .process_id = 9},
  };
  PortsByPid by_pid;
  const auto by_item = parse_listening_ports(items, by_pid);
  EXPECT_EQ(by_item.at(8), std::vector{port("127.0.0.1", tree.port())});
  EXPECT_TRUE(by_item.at(9).empty());
  EXPECT_EQ(by_pid, (PortsByPid{{tree.holder_pid(), by_item.at(8)}}));
}

TEST(ParseListeningPorts, ACancelledJobGetsEmptyListsAndTheCancelText) {
  auto listener = TestListener::start("127.0.0.1");
  inspection::InspectionCancelToken token;
  token.cancel();
  inspection::publish_inspection_cancel_token(token);
  take_os_listing_stats();

  PortsByPid by_pid = {{1, {port("localhost", 1)}}};
  const std::vector<PortScanItem> items = {
      {.pids = {listener.child_pid()}, .pgid = std::nullopt, .process_id = 1}};
  const auto by_item = parse_listening_ports(items, by_pid);
  inspection::publish_inspection_cancel_token({});

  EXPECT_EQ(by_item, (PortsByProcess{{1, {}}}));
  EXPECT_TRUE(by_pid.empty());
  const auto stats = take_os_listing_stats();
  EXPECT_EQ(stats.subprocesses, 1u);
  EXPECT_EQ(stats.last_error, "inspection cancelled");
}

}  // namespace
}  // namespace plax::ports
