#include "process/instance/synchronized_output_boundary.hpp"

#include <cstring>

#include "common/control_bytes.hpp"

namespace plax::terminal {

namespace {

constexpr std::uint16_t kSynchronizedUpdateMode = 2026;

/// Length of the complete CSI at the start of `bytes` (ESC [, parameter bytes, intermediate
/// bytes, a final byte) when it holds no control and its final byte is neither h nor l; 0
/// otherwise.
std::size_t plain_csi_length(std::span<const std::uint8_t> bytes) noexcept {
  const std::size_t n = bytes.size();
  if (n < 3 || bytes[1] != '[') return 0;
  std::size_t i = 2;
  while (i < n && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
  while (i < n && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
  if (i == n || bytes[i] < 0x40 || bytes[i] > 0x7E || bytes[i] == 'h' || bytes[i] == 'l') return 0;
  return i + 1;
}

}  // namespace

void SynchronizedOutputScanner::Recognizer::csi_dispatch(
    const vt::CsiParams& params, std::span<const std::uint8_t> intermediates, bool overflow,
    std::uint8_t final_byte) {
  if (final_byte != 'h' && final_byte != 'l') return;
  if (overflow || intermediates.size() != 1 || intermediates[0] != '?') return;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params.is_single(i) && params.value_or(i, 0) == kSynchronizedUpdateMode) {
      begin = final_byte == 'h';
      end = final_byte == 'l';
      return;
    }
  }
}

std::optional<std::size_t> SynchronizedOutputScanner::scan(std::span<const std::uint8_t> batch) {
  std::optional<std::size_t> cut;
  const std::uint8_t* data = batch.data();
  const std::size_t n = batch.size();
  std::size_t i = 0;
  while (i < n) {
    if (parser_.state() == vt::EscapeState::ground) {
      // Between sequences only ESC changes the parser's state, and the recogniser ignores
      // text and controls: go straight to the next ESC.
      const void* esc = std::memchr(data + i, kEsc, n - i);
      if (esc == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(esc) - data);
      // A whole CSI that sets no mode leaves the parser in the ground state again without
      // telling the recogniser anything.
      const std::size_t skipped = plain_csi_length(batch.subspan(i));
      if (skipped > 0) {
        i += skipped;
        continue;
      }
    }
    // Inside a sequence, one byte at a time, so that an end is placed exactly.
    parser_.advance(recognizer_, batch.subspan(i, 1));
    ++i;
    if (recognizer_.end) {
      recognizer_.end = false;
      cut = i;
    }
  }
  return cut;
}

bool should_split_synchronized_output(std::optional<std::size_t> cut, bool update_open,
                                      std::size_t batch_size, std::size_t attached_viewers) {
  if (!cut || !update_open || *cut >= batch_size) return false;
  return attached_viewers > 0;
}

}  // namespace plax::terminal
