#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "process/terminal/edit/grid_performer.hpp"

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

/// The end of the run of printable ASCII bytes (0x20..0x7E) that starts at `p`, at most
/// `end`. Eight bytes are tested at once: output is mostly long runs of text.
inline std::size_t printable_run_end(const std::uint8_t* data, std::size_t p,
                                     std::size_t end) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + p, 8);
    // High bit of a lane set when its byte is below 0x20, or above 0x7E (adding 1 reaches
    // 0x80, or the byte has its high bit already); no lane carries into the next.
    const std::uint64_t below = (word - kOnes * 0x20) & ~word;
    const std::uint64_t above = (word + kOnes) | word;
    if (((below | above) & kHighs) != 0) break;
    p += 8;
  }
  while (p < end && data[p] >= 0x20 && data[p] <= 0x7E) ++p;
  return p;
}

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
