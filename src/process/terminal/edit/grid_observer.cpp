#include "process/terminal/edit/grid_observer.hpp"

#include <algorithm>
#include <cstdint>

#include "process/terminal/grid/grid_invariant.hpp"
#include "process/terminal/grid/grid_row.hpp"

namespace plax::terminal {

void GridObservation::parse_through(std::uint64_t offset) {
  offset = std::min<std::uint64_t>(offset, chunk_.size());
  if (offset <= seen_) return;
  parser_.parse_raw(chunk_.subspan(seen_, offset - seen_));
  seen_ = offset;
}

void GridObservation::observe(std::string_view bytes, Kind kind, std::uint16_t selector,
                              std::string_view payload) {
  if (disabled_ || bytes.empty()) return;
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  const auto base = reinterpret_cast<std::uintptr_t>(chunk_.data());
  if (start < base || start + bytes.size() < start) return;
  const std::uint64_t offset = start - base;
  const std::uint64_t n = bytes.size();
  if (offset < seen_ || offset > chunk_.size() || n > chunk_.size() - offset) return;

  observations_ = sat_add(observations_, 1);
  if (observations_ >= kRateWindow) {
    const std::uint64_t threshold = observations_ > UINT64_MAX / kMinAverageBytes
                                        ? UINT64_MAX
                                        : observations_ * kMinAverageBytes;
    if (offset + n < threshold) {
      disabled_ = true;
      return;
    }
  }
  if (kind == Kind::osc && !is_watched_osc_selector(selector)) {
    fail_invariant("internal error: entered unreachable code: grid observation OSC selector");
  }

  const auto began =
      timing_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  parse_through(offset);
  if (parser_.is_inside_sequence()) {
    parse_through(offset + n);
  } else {
    switch (kind) {
      case Kind::text:
        parser_.append_text_ring(bytes);
        break;
      case Kind::osc:
        parser_.observe_notification_osc(selector, payload);
        break;
      case Kind::raw:
        break;
    }
    structured_bytes_ = sat_add(structured_bytes_, n);
    seen_ = offset + n;
  }
  if (timing_) {
    observe_time_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - began);
  }
}

}  // namespace plax::terminal
