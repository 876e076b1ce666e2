#pragma once

// The part of the WHATWG URL Standard that service URL detection relies on: whether a text
// parses as an absolute URL, its scheme, the kind and value of its host, and its explicit port
// (a scheme's default port counts as none). Paths, queries and fragments are accepted as the
// standard accepts them, without being kept.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plax::ports {

enum class WebHostKind {
  /// A scheme whose host this parser does not read ("file" and the non-special schemes).
  Unread,
  Domain,
  Ipv4,
  Ipv6,
};

struct WebUrl {
  /// In ASCII lower case.
  std::string scheme;
  WebHostKind host_kind = WebHostKind::Unread;
  /// The domain in ASCII lower case, after percent-decoding.
  std::string domain;
  uint32_t ipv4 = 0;
  std::array<uint16_t, 8> ipv6{};
  /// Present only when the URL names a port other than its scheme's default.
  std::optional<uint16_t> port;

  friend bool operator==(const WebUrl&, const WebUrl&) = default;
};

/// Parses `input` as an absolute URL (no base). Hosts with characters outside ASCII after
/// percent-decoding are refused, as they would need international domain name mapping.
std::optional<WebUrl> parse_web_url(std::string_view input);

/// The host parsers on their own, for the host text between the slashes and the port.
std::optional<uint32_t> parse_web_ipv4(std::string_view input);
std::optional<std::array<uint16_t, 8>> parse_web_ipv6(std::string_view input);

/// The default port of a special scheme (lower case), if it has one.
std::optional<uint16_t> default_web_port(std::string_view scheme);

}  // namespace plax::ports
