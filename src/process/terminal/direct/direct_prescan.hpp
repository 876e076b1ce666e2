#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "process/terminal/direct/direct_step.hpp"

namespace plax::terminal {

/// Why a pre-scan did not approve a range (or that it did).
enum class DirectScanCode : std::uint8_t {
  incomplete = 0,
  unsupported_control = 1,
  string_sequence = 2,
  unprintable_text = 3,
  unsupported_sgr = 4,
  unsupported_private = 5,
  unsupported_escape = 6,
  approved = 255,
};

/// Verdict of the byte pre-scan: a code, the offset it concerns and, when approved,
/// what the range holds.
struct DirectScanOutcome {
  DirectScanCode code = DirectScanCode::approved;
  /// Not used when approved; otherwise where the problem lies.
  std::size_t offset = 0;
  DirectRunFlags flags;

  bool approved() const noexcept { return code == DirectScanCode::approved; }
  friend bool operator==(const DirectScanOutcome&, const DirectScanOutcome&) = default;
};

/// Judges byte by byte whether direct ingest takes every byte of the range.
DirectScanOutcome prescan_direct_range(std::span<const std::uint8_t> bytes);

/// Second opinion through the sequence tokenizer: the run flags when every sequence
/// and character of the range is in the direct repertoire, else none.
std::optional<DirectRunFlags> prescan_direct_tokens(std::span<const std::uint8_t> bytes);

/// Whether bytes[offset, end) is only the beginning of something direct ingest
/// supports, so that the next chunk can complete it. False unless code is incomplete.
bool is_incomplete_supported_tail(std::span<const std::uint8_t> bytes, std::size_t offset,
                                  DirectScanCode code);

/// Fallback accounting of one chunk. The feed pipeline creates it per chunk and keeps
/// its own counters in the second group of fields. All counters saturate.
struct FallbackTrace {
  /// The first fallback sample of the chunk, taken only when asked for.
  std::optional<std::string> sample;
  std::uint64_t fallbacks = 0;
  std::uint64_t fallback_bytes = 0;
  /// One counter per reason code 0 to 6.
  std::array<std::uint64_t, 7> reason_counts{};
  std::uint64_t persistent_fallbacks = 0;
  std::uint64_t persistent_fallback_bytes = 0;
  std::uint64_t span_fallbacks = 0;
  std::uint64_t span_fallback_bytes = 0;
  std::uint64_t sample_taken = 0;
  std::uint64_t sample_offset = 0;
  std::uint64_t sample_length = 0;

  // Counters of the feed pipeline.
  /// Chunk handled completely by direct ingest (flag) and its length.
  std::uint64_t direct_complete = 0;
  std::uint64_t direct_complete_bytes = 0;
  /// Chunk that began on the general path (flag) and the bytes it took there first.
  std::uint64_t began_on_general = 0;
  std::uint64_t general_start_bytes = 0;
  /// Resumptions of direct ingest after a general-path sequence and the bytes then left.
  std::uint64_t resumptions = 0;
  std::uint64_t resumption_bytes = 0;
  /// Incomplete tail kept as carry-over (flag) and the bytes kept.
  std::uint64_t carry_over_kept = 0;
  std::uint64_t carry_over_bytes = 0;
  /// Resets since the previous chunk, resets in all, and the chunk length when resets happened.
  std::uint64_t resets_since_feed = 0;
  std::uint64_t total_resets = 0;
  std::uint64_t reset_chunk_bytes = 0;
};

/// Counts one fallback of span_length bytes at `offset` of the chunk's whole input
/// (carry-over included) and, when sample_wanted and none was taken yet, keeps an
/// escaped window of the input around the offset. Returns the reason.
DirectScanCode record_fallback(FallbackTrace& trace, std::span<const std::uint8_t> bytes,
                               std::size_t offset, DirectScanCode reason, std::uint64_t span_length,
                               bool sample_wanted, bool persistent, bool span_only);

}  // namespace plax::terminal
