#include "process/instance/synchronized_output_boundary.hpp"

#include <algorithm>

namespace plax::terminal {

namespace {

constexpr std::uint16_t kSynchronizedUpdateMode = 2026;
constexpr std::uint8_t kEscape = 0x1B;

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
  std::size_t i = 0;
  while (i < batch.size()) {
    if (parser_.state() == vt::EscapeState::ground) {
      // Text and controls between sequences cannot end an update: hand them over whole.
      const auto* esc = std::find(batch.data() + i, batch.data() + batch.size(), kEscape);
      const auto next = static_cast<std::size_t>(esc - batch.data());
      if (next > i) parser_.advance(recognizer_, batch.subspan(i, next - i));
      i = next;
      if (i == batch.size()) break;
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
