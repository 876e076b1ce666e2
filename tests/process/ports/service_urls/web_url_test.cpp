#include "process/ports/service_urls/web_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace plax::ports {
namespace {

struct UrlCase {
  std::string input;
  bool parses;
  WebHostKind kind = WebHostKind::Domain;
  std::string host;  // domain, dotted IPv4, or the eight IPv6 pieces in hex joined by ':'
  std::optional<uint16_t> port = std::nullopt;
};

std::string host_text(const WebUrl& url) {
  switch (url.host_kind) {
    case WebHostKind::Domain:
      return url.domain;
    case WebHostKind::Ipv4:
      return std::to_string(url.ipv4 >> 24) + "." + std::to_string((url.ipv4 >> 16) & 0xFF) + "." +
             std::to_string((url.ipv4 >> 8) & 0xFF) + "." + std::to_string(url.ipv4 & 0xFF);
    case WebHostKind::Ipv6: {
      std::string out;
      char piece[8];
      for (size_t i = 0; i < 8; ++i) {
        snprintf(piece, sizeof piece, "%x", url.ipv6[i]);
        out += (i ? ":" : "") + std::string(piece);
      }
      return out;
    }
    case WebHostKind::Unread:
      return "";
  }
  return "";
}

TEST(WebUrl, ParsesHostsAndPortsAsTheUrlStandardDoes) {
  using enum WebHostKind;
  const UrlCase cases[] = {
      // Domains: lower-cased, percent-decoded, forbidden characters refused.
      {"http://localhost:3000/", true, Domain, "localhost", 3000},
      {"HTTP://LocalHost:3000", true, Domain, "localhost", 3000},
      {"http://app.test", true, Domain, "app.test"},
      {"http://%6cocalhost:5", true, Domain, "localhost", 5},
      {"http://local%25host", false},
      {"http://loc al", false},
      {"http://a<b", false},
      {"http://a|b", false},
      {"http://café.localhost", false},
      {"https://user:pw@localhost:8443/x?y#z", true, Domain, "localhost", 8443},
      {"http://user@", false},
      {"http://", false},
      {"http:///", false},
      {"http:localhost:81", true, Domain, "localhost", 81},
      {"http:\\\\localhost:82\\path", true, Domain, "localhost", 82},
      {"  http://localhost:83  ", true, Domain, "localhost", 83},
      {"http://local\thost:84", true, Domain, "localhost", 84},
      // Default ports count as none; an empty port is allowed; others must be decimal.
      {"http://localhost:80", true, Domain, "localhost"},
      {"http://localhost:0080", true, Domain, "localhost"},
      {"https://localhost:443/", true, Domain, "localhost"},
      {"https://localhost:80/", true, Domain, "localhost", 80},
      {"ws://localhost:80", true, Domain, "localhost"},
      {"wss://localhost:443", true, Domain, "localhost"},
      {"ftp://localhost:21", true, Domain, "localhost"},
      {"http://localhost:", true, Domain, "localhost"},
      {"http://localhost:/x", true, Domain, "localhost"},
      {"http://localhost:65535", true, Domain, "localhost", 65535},
      {"http://localhost:65536", false},
      {"http://localhost:3000:", false},
      {"http://localhost:30a0", false},
      {"http://localhost:-1", false},
      {"http://:3000", false},
      // IPv4 in every number form the standard reads.
      {"http://127.0.0.1:3000", true, Ipv4, "127.0.0.1", 3000},
      {"http://0.0.0.0:3000", true, Ipv4, "0.0.0.0", 3000},
      {"http://127.1", true, Ipv4, "127.0.0.1"},
      {"http://127.0.1", true, Ipv4, "127.0.0.1"},
      {"http://2130706433", true, Ipv4, "127.0.0.1"},
      {"http://0x7f.1", true, Ipv4, "127.0.0.1"},
      {"http://0X7F000001", true, Ipv4, "127.0.0.1"},
      {"http://0177.0.0.1", true, Ipv4, "127.0.0.1"},
      {"http://127.0.0.1.", true, Ipv4, "127.0.0.1"},
      {"http://0x", true, Ipv4, "0.0.0.0"},
      {"http://1.2.3.4.5", false},
      {"http://256.0.0.1", false},
      {"http://1.2.3.256", false},
      {"http://1.2.65536", false},
      {"http://4294967296", false},
      {"http://09.0.0.1", false},
      {"http://1..2", false},
      {"http://a.1", false},
      {"http://1.a", true, Domain, "1.a"},
      {"http://0x7g", true, Domain, "0x7g"},
      // IPv6, with compression and an embedded IPv4 address.
      {"http://[::1]:3000/", true, Ipv6, "0:0:0:0:0:0:0:1", 3000},
      {"http://[0:0:0:0:0:0:0:1]", true, Ipv6, "0:0:0:0:0:0:0:1"},
      {"http://[::]:8080", true, Ipv6, "0:0:0:0:0:0:0:0", 8080},
      {"http://[FE80::1:2]", true, Ipv6, "fe80:0:0:0:0:0:1:2"},
      {"http://[1::]", true, Ipv6, "1:0:0:0:0:0:0:0"},
      {"http://[::ffff:127.0.0.1]", true, Ipv6, "0:0:0:0:0:ffff:7f00:1"},
      {"http://[::1", false},
      {"http://[:1]", false},
      {"http://[1:::2]", false},
      {"http://[1::2::3]", false},
      {"http://[1:2:3:4:5:6:7:8:9]", false},
      {"http://[1:2:3:4:5:6:7]", false},
      {"http://[12345::]", false},
      {"http://[::1.2.3]", false},
      {"http://[::01.2.3.4]", false},
      {"http://[::256.0.0.1]", false},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]", false},
      {"http://[1:]", false},
      // Schemes: a scheme is needed; other schemes parse without a read host.
      {"localhost:3000", true, Unread, ""},
      {"//localhost:3000", false},
      {"3000", false},
      {"", false},
      {"mailto:x@y", true, Unread, ""},
      {"file:///tmp/x", true, Unread, ""},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.input);
    const auto url = parse_web_url(each.input);
    ASSERT_EQ(url.has_value(), each.parses);
    if (!url) continue;
    EXPECT_EQ(url->host_kind, each.kind);
    EXPECT_EQ(host_text(*url), each.host);
    EXPECT_EQ(url->port, each.port);
  }
}

TEST(WebUrl, SchemeIsLowerCasedAndKept) {
  EXPECT_EQ(parse_web_url("HtTpS://localhost")->scheme, "https");
  EXPECT_EQ(parse_web_url("git+ssh://x")->scheme, "git+ssh");
}

}  // namespace
}  // namespace plax::ports
