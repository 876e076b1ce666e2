#pragma once

// Finding the local service URLs a process announces in its output: plain URLs in banners and
// "APP_URL:" lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "process/ports/service_urls/service_url_state.hpp"

namespace plax::ports {

/// The text without CSI escape sequences (ESC "[" up to the first ASCII letter); any other ESC
/// is dropped on its own.
std::string strip_ansi_csi(std::string_view text);

/// An absolute http or https URL whose host is this machine: "localhost", a name under
/// ".localhost" or ".test", an IPv4 address 127.x.x.x, or ::1.
bool is_local_http_url(std::string_view text);

/// The URL's explicit port (none for its scheme's default, no port, or a text that does not
/// parse): URLs with the same key replace each other.
std::optional<uint16_t> service_url_port_key(std::string_view text);

/// Takes the URLs and the app URL announced in one output line (which may end with "\n" or
/// "\r\n") into `state`.
void detect_service_urls(ServiceUrlState& state, std::string_view line);

}  // namespace plax::ports
