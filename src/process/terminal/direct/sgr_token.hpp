#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "process/terminal/edit/grid_performer.hpp"
#include "process/terminal/grid/cell_style.hpp"

namespace plax::terminal {

/// Counts of the SGR codes applied by apply_sgr_param, by class.
struct SgrTallies {
  std::uint64_t resets = 0;
  std::uint64_t attribute_changes = 0;
  std::uint64_t colour_settings = 0;
  std::uint64_t default_colour_settings = 0;
};

/// Applies one basic SGR code to the pen; true when the pen already was in that state.
bool apply_sgr_param(CellStyle& pen, SgrTallies& tallies, std::uint16_t n) noexcept;

/// The SGR forms the direct path recognises without a general parameter list.
struct SgrToken {
  enum class Kind : std::uint8_t {
    SgrReset = 0,           // ESC [ m
    SgrOne = 1,             // one parameter 0..999
    SgrIndexedColour = 2,   // 38;5;N or 48;5;N
    SgrDefaultColours = 3,  // 39;49 or 49;39
    SgrList = 4,            // 2 to 8 basic parameters
    Unsupported = 255,
  };

  Kind kind = Kind::Unsupported;
  std::uint16_t code = 0;
  std::uint8_t index = 0;
  bool foreground = false;
  std::uint8_t count = 0;
  std::array<std::uint16_t, 8> codes{};
  /// Position after the sequence.
  std::size_t next = 0;
};

/// Parameters of an SGR list and the position after its final "m".
struct SgrList {
  std::uint8_t count = 0;
  std::array<std::uint16_t, 8> codes{};
  std::size_t next = 0;
};

/// Recognises one SGR sequence of the direct repertoire at `pos` (bytes up to `end`).
SgrToken tokenize_sgr(const std::uint8_t* bytes, std::size_t end, std::size_t pos);

/// Continues a list whose first parameter is read and whose ";" is at `pos`.
std::optional<SgrList> parse_sgr_list(const std::uint8_t* bytes, std::size_t end,
                                      std::uint16_t first, std::size_t pos);

/// Whether an SGR code belongs to the basic set the direct path applies.
bool is_direct_sgr_param(std::uint16_t n) noexcept;

/// The counters apply_sgr_token writes, in one stretch of the block.
inline constexpr std::size_t kFirstSgrCounter =
    static_cast<std::size_t>(FeedCounter::csi_sequences);
inline constexpr std::size_t kLastSgrCounter = static_cast<std::size_t>(FeedCounter::redundant_sgr);

/// The stretch of a statistics block that SGR sequences count into. The handlers that
/// gather counts per segment keep this instead of a whole block, which is costly to
/// clear and merge that often.
///
/// One set of counts covers the sequences of one call, so each count stays below the number
/// of bytes the call reads and plain sums cannot overflow; the block they go into saturates.
struct SgrCounts {
  std::array<std::uint64_t, kLastSgrCounter - kFirstSgrCounter + 1> counters{};

  void add(FeedCounter c, std::uint64_t n = 1) noexcept {
    counters[static_cast<std::size_t>(c) - kFirstSgrCounter] += n;
  }
  void merge(const SgrCounts& other) noexcept {
    for (std::size_t i = 0; i < counters.size(); ++i) counters[i] += other.counters[i];
  }
  /// Adds the counts into their counters of a whole block (saturating).
  void merge_into(ParseStatistics& statistics) const noexcept {
    for (std::size_t i = 0; i < counters.size(); ++i) {
      std::uint64_t& v = statistics.counters[kFirstSgrCounter + i];
      v = sat_add(v, counters[i]);
    }
  }
};

/// Applies a token to a pen and counts it in the statistics.
void apply_sgr_token(const SgrToken& token, CellStyle& pen, ParseStatistics& statistics) noexcept;
/// The same, counted into the SGR stretch alone.
void apply_sgr_token(const SgrToken& token, CellStyle& pen, SgrCounts& counts) noexcept;

}  // namespace plax::terminal
