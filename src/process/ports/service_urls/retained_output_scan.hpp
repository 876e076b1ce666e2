#pragma once

// Feeding a process's retained output into its URL state, a pass at a time: each pass reads
// only what was produced since the last one, completes lines across passes and skips lines
// longer than the state allows.

#include <cstdint>
#include <string_view>

#include "process/ports/service_urls/service_url_state.hpp"

namespace plax::ports {

/// Feeds the output produced since `state.scanned_to`. `retained` holds the newest output
/// bytes, oldest first, and `total_produced` counts every byte the process ever produced, so
/// that bytes dropped from the front are known to be missed. Returns the bytes fed.
uint64_t scan_retained_output(ServiceUrlState& state, std::string_view retained,
                              uint64_t total_produced);

}  // namespace plax::ports
