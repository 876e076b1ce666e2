#include "process/ports/service_urls/service_url_ports.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/ports/service_urls/service_url_detection.hpp"

namespace plax::ports {
namespace {

using inspection::ListeningPort;

ListeningPort port(uint16_t number) {
  return ListeningPort{.url = "http://localhost:" + std::to_string(number),
                       .display = std::to_string(number),
                       .protocol = "tcp",
                       .is_public = false};
}

ServiceUrlState with_lines(const std::vector<std::string>& lines) {
  ServiceUrlState state;
  for (const auto& line : lines) detect_service_urls(state, line);
  return state;
}

std::vector<std::string> urls_of(const std::vector<ListeningPort>& ports) {
  std::vector<std::string> urls;
  for (const auto& each : ports) urls.push_back(each.url);
  return urls;
}

TEST(AttachUrlToPort, MatchesByDisplayedNumberOrElseByThePortsOwnUrl) {
  std::vector<ListeningPort> ports{port(3000), port(5173)};
  EXPECT_EQ(attach_url_to_port(ports, "http://app.test:5173/"), 1u);
  EXPECT_EQ(ports[1].url, "http://app.test:5173/");
  EXPECT_EQ(attach_url_to_port(ports, "http://localhost/"), std::nullopt);
  EXPECT_EQ(attach_url_to_port(ports, "http://localhost:80"), std::nullopt);
  EXPECT_EQ(attach_url_to_port(ports, "http://localhost:4000"), std::nullopt);

  std::vector<ListeningPort> shown{port(1), port(2), port(3)};
  shown[0].display = "+8080";
  shown[1].display = "web";
  shown[1].url = "http://localhost:9090";
  shown[2].display = " 7070";
  shown[2].url = "not a url";
  EXPECT_EQ(attach_url_to_port(shown, "http://localhost:8080/a"), 0u);
  EXPECT_EQ(attach_url_to_port(shown, "http://localhost:9090/b"), 1u);
  EXPECT_EQ(attach_url_to_port(shown, "http://localhost:7070/c"), std::nullopt);
}

TEST(ApplyServiceUrls, FirstMatchedPortMovesToTheFrontAndKeepsItsUrl) {
  std::vector<ListeningPort> ports{port(3000), port(5173), port(9229)};
  apply_service_urls(
      with_lines({"  Local: http://localhost:5173/\n", "api http://127.0.0.1:3000\n"}), ports);
  EXPECT_EQ(urls_of(ports),
            (std::vector<std::string>{"http://localhost:5173/", "http://127.0.0.1:3000",
                                      "http://localhost:9229"}));
}

TEST(ApplyServiceUrls, AppUrlWinsOverDetectedUrls) {
  std::vector<ListeningPort> ports{port(3000), port(4000)};
  apply_service_urls(with_lines({"http://localhost:3000/\n", "APP_URL: localhost:4000/app\n"}),
                     ports);
  EXPECT_EQ(urls_of(ports),
            (std::vector<std::string>{"http://localhost:4000/app", "http://localhost:3000"}));

  // Without an explicit port the app URL goes to the first port, even when a detected URL
  // names another port exactly.
  std::vector<ListeningPort> unported{port(3000), port(4000)};
  apply_service_urls(with_lines({"http://localhost:4000/\n", "APP_URL: app.test\n"}), unported);
  EXPECT_EQ(urls_of(unported),
            (std::vector<std::string>{"http://app.test", "http://localhost:4000"}));
}

TEST(ApplyServiceUrls, UrlWithoutPortOnlyForASingleUnmatchedPort) {
  const auto state = with_lines({"visit https://shop.test/\n"});
  std::vector<ListeningPort> single{port(8443)};
  apply_service_urls(state, single);
  EXPECT_EQ(single[0].url, "https://shop.test/");

  std::vector<ListeningPort> two{port(8443), port(9000)};
  apply_service_urls(state, two);
  EXPECT_EQ(urls_of(two),
            (std::vector<std::string>{"http://localhost:8443", "http://localhost:9000"}));

  std::vector<ListeningPort> matched{port(9000)};
  apply_service_urls(with_lines({"https://shop.test/\n", "http://localhost:9000/x\n"}), matched);
  EXPECT_EQ(matched[0].url, "http://localhost:9000/x");
}

TEST(ApplyServiceUrls, PendingLineCountsWithoutChangingTheState) {
  ServiceUrlState state;
  state.pending_line = "ready at http://localhost:3000";
  const ServiceUrlState before = state;
  std::vector<ListeningPort> ports{port(2000), port(3000)};
  apply_service_urls(state, ports);
  EXPECT_EQ(urls_of(ports),
            (std::vector<std::string>{"http://localhost:3000", "http://localhost:2000"}));
  EXPECT_EQ(state, before);
}

TEST(ApplyServiceUrls, NothingToApplyLeavesPortsAsListed) {
  std::vector<ListeningPort> ports{port(3000), port(4000)};
  const auto listed = ports;
  apply_service_urls(with_lines({"http://0.0.0.0:4000\n", "http://localhost:5000\n"}), ports);
  EXPECT_EQ(ports, listed);
  std::vector<ListeningPort> none;
  apply_service_urls(with_lines({"http://localhost:5000\n"}), none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace plax::ports
