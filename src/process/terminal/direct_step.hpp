#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "process/terminal/grid_performer.hpp"

namespace plax::terminal {

/// Result of one direct-ingest handler: whether it took the bytes at the position
/// and where the next step starts. A handler that does not accept changed nothing.
struct DirectStep {
  bool accepted = false;
  std::size_t next = 0;

  static constexpr DirectStep decline(std::size_t pos) noexcept { return {false, pos}; }
  static constexpr DirectStep take(std::size_t next) noexcept { return {true, next}; }
};

/// What a pre-scan saw in a range it approved.
struct DirectRunFlags {
  bool sgr_seen = false;
  bool cursor_position_seen = false;
  /// An SGR, CHA with parameter 1, EL with parameter 2 or an OSC 8: the control-trace
  /// shapes may occur, so their handlers are worth trying.
  bool trace_seen = false;

  friend bool operator==(const DirectRunFlags&, const DirectRunFlags&) = default;
};

/// The bytes [start, end) of the input as a view (for the grid observer).
inline std::string_view byte_view(std::span<const std::uint8_t> bytes, std::size_t start,
                                  std::size_t end) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()) + start, end - start};
}

/// Reports consumed bytes without text or OSC of interest, when an observer is present.
inline void observe_raw_bytes(GridPerformer& performer, std::span<const std::uint8_t> bytes,
                              std::size_t start, std::size_t end) {
  if (performer.observer != nullptr && end > start) {
    performer.observer->observe_raw(byte_view(bytes, start, end));
  }
}

/// Reports printed text, when an observer is present.
inline void observe_text_bytes(GridPerformer& performer, std::span<const std::uint8_t> bytes,
                               std::size_t start, std::size_t end) {
  if (performer.observer != nullptr && end > start) {
    performer.observer->observe_text(byte_view(bytes, start, end));
  }
}

}  // namespace plax::terminal
