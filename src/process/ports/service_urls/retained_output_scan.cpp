#include "process/ports/service_urls/retained_output_scan.hpp"

#include <algorithm>

#include "process/ports/service_urls/service_url_detection.hpp"

namespace plax::ports {

uint64_t scan_retained_output(ServiceUrlState& state, std::string_view retained,
                              uint64_t total_produced) {
  const uint64_t held = retained.size();
  const uint64_t first_retained = total_produced > held ? total_produced - held : 0;
  if (state.scanned_to < first_retained) {
    // Output was dropped before it was read: the line it belonged to is incomplete.
    state.pending_line.clear();
    state.discarding = true;
  }
  const uint64_t from = std::clamp(state.scanned_to, first_retained, total_produced);
  std::string_view fresh = retained.substr(static_cast<size_t>(from - first_retained));
  state.bytes_scanned_last_pass = fresh.size();
  state.bytes_scanned_total += fresh.size();

  while (!fresh.empty()) {
    const size_t newline = fresh.find('\n');
    const size_t length = newline == std::string_view::npos ? fresh.size() : newline + 1;
    const std::string_view piece = fresh.substr(0, length);
    fresh.remove_prefix(length);
    if (!state.discarding) {
      if (state.pending_line.size() + piece.size() > kMaxServiceUrlLine) {
        state.pending_line.clear();
        state.discarding = true;
      } else {
        state.pending_line.append(piece);
      }
    }
    if (piece.back() == '\n') {
      if (!state.discarding) detect_service_urls(state, state.pending_line);
      state.pending_line.clear();
      state.discarding = false;
    }
  }
  state.scanned_to = total_produced;
  return state.bytes_scanned_last_pass;
}

}  // namespace plax::ports
