#pragma once

// Putting announced URLs on a process's listening ports.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "process/inspection/records/inspection_records.hpp"
#include "process/ports/service_urls/service_url_state.hpp"

namespace plax::ports {

/// Gives the first port whose number equals the URL's explicit port the URL as its `url`, and
/// answers its index; nothing when the URL has no explicit port or no port has that number.
std::optional<size_t> attach_url_to_port(std::vector<inspection::ListeningPort>& ports,
                                         std::string_view url);

/// Rewrites the ports' URLs, and moves the port of the first matched URL to the front, from a
/// copy of a process's URL state (the state is not changed). A pending line counts as if it
/// were complete.
void apply_service_urls(const ServiceUrlState& state,
                        std::vector<inspection::ListeningPort>& ports);

}  // namespace plax::ports
