#pragma once

// Tells output that only appends (text, line feeds, colours, control strings) from output
// that rewrites the screen in place, so that the output pump knows when merging chunks
// into one batch would hide a redraw from a viewer.

#include <cstdint>
#include <span>
#include <string_view>

namespace plax::terminal {

/// Where the batch hint stands between bytes.
enum class BatchHintState : std::uint8_t {
  csi_parameters = 0,
  csi_intermediate = 1,
  plain = 2,
  stop = 3,
  after_carriage_return = 4,
  escape = 5,
  string = 7,
};

/// What has been learned about the output scanned so far: `state` stays plain while
/// everything only appended and becomes stop, for good, at the first rewrite. A plain
/// value, copied and reset by its owner.
struct OutputBatchHint {
  /// Escape state: an intermediate byte followed ESC. String state: 1 for DCS, SOS, PM and
  /// APC strings, 0 for OSC strings.
  std::uint8_t string_kind_or_intermediate_seen = 0;
  /// Escape state: the first intermediate byte. String state: 1 right after an ESC.
  std::uint8_t intermediate_or_escape_seen = 0;
  /// The CSI parameter being read.
  std::uint32_t parameter = 0;
  bool private_marker_seen = false;
  std::uint8_t private_marker = 0;
  bool intermediate_seen = false;
  std::uint8_t intermediate = 0;
  bool parameter_has_digits = false;
  bool parameter_overflow = false;
  bool separator_seen = false;
  /// A finished parameter was 3, 5, 6, 47, 1047, 1048 or 1049.
  bool screen_mode_seen = false;
  bool second_intermediate_seen = false;
  BatchHintState state = BatchHintState::plain;

  /// Nothing scanned so far rewrote the screen, and no sequence is half read.
  bool plain() const noexcept { return state == BatchHintState::plain; }
};

/// Advances the hint over one chunk of output.
void output_batch_hint(OutputBatchHint& hint, std::span<const std::uint8_t> chunk) noexcept;
inline void output_batch_hint(OutputBatchHint& hint, std::string_view chunk) noexcept {
  output_batch_hint(hint,
                    std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
}

}  // namespace plax::terminal
