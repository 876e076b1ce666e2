#include <algorithm>
#include <iterator>
#include <tuple>

#include "common/control_bytes.hpp"
#include "process/terminal/output_feed.hpp"

#include "common/unicode_text.hpp"
namespace plax::terminal {

namespace {

using S = SequenceTrackerState;

std::pair<S, std::uint8_t> after_escape(std::uint8_t b) noexcept {
  if (b == kCan || b == kSub) return {S::ground, 0};
  if (b == kEsc) return {S::escape, 0};
  if (b == 'P' || b == 'X' || b == '^' || b == '_') return {S::control_string, 0};
  if (b == '[') return {S::csi, 0};
  if (b == ']') return {S::osc_string, 0};
  if (b >= 0x20 && b <= 0x2F) return {S::escape_intermediate, 0};
  return {S::ground, 0};
}

/// Length of the UTF-8 character a lead byte starts, or 0 for a byte that starts none.
std::size_t utf8_length(std::uint8_t b) noexcept { return text::utf8_lead(b).length; }

bool is_continuation(std::uint8_t b) noexcept { return b >= 0x80 && b <= 0xBF; }

/// Length of the valid UTF-8 character at p, or 0 when it is invalid or cut off by `end`.
std::size_t valid_utf8_at(std::span<const std::uint8_t> bytes, std::size_t p,
                          std::size_t end) noexcept {
  const text::Utf8Lead rule = text::utf8_lead(bytes[p]);
  const std::size_t len = rule.length;
  if (len == 0 || p + len > end) return 0;
  if (bytes[p + 1] < rule.lower || bytes[p + 1] > rule.upper) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (!is_continuation(bytes[p + k])) return 0;
  }
  return len;
}

std::optional<std::pair<std::size_t, std::size_t>> utf8_span(std::span<const std::uint8_t> r,
                                                             std::size_t offset) noexcept {
  const std::size_t limit = std::min(r.size(), offset + kFallbackSpanLimit);
  std::size_t p = offset;
  while (p < r.size() && r[p] >= 0x80) {
    const std::size_t len = utf8_length(r[p]);
    if (len == 0) return std::nullopt;
    // A character that would end beyond the limit ends the walk; one that is invalid
    // inside it leaves the general path to judge the whole rest.
    if (p + len > limit) break;
    if (valid_utf8_at(r, p, limit) == 0) return std::nullopt;
    p += len;
  }
  if (p == offset) return std::nullopt;
  return std::pair{offset, p};
}

std::optional<std::size_t> string_end(std::span<const std::uint8_t> r, std::size_t from,
                                      std::size_t limit, bool bell_ends) noexcept {
  // The escape-sequence parser reads 0x9C inside a string as text (a UTF-8 continuation byte
  // of a title), so only BEL (OSC) and ESC \ end a string here.
  for (std::size_t j = from; j < limit; ++j) {
    if (bell_ends && r[j] == kBel) return j + 1;
    if (r[j] == kEsc && j + 1 < limit && r[j + 1] == '\\') return j + 2;
  }
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> escape_span(std::span<const std::uint8_t> r,
                                                               std::size_t offset) noexcept {
  const std::size_t L = r.size();
  if (L == 0) return std::nullopt;
  std::size_t e = std::min(offset, L - 1) + 1;
  do {
    --e;
  } while (e > 0 && r[e] != kEsc);
  if (r[e] != kEsc || e + 1 >= L) return std::nullopt;
  const std::uint8_t c = r[e + 1];
  const std::size_t limit = std::min(L, e + kFallbackSpanLimit);
  std::optional<std::size_t> end;
  if (c == 'P' || c == 'X' || c == '^' || c == '_') {
    end = string_end(r, e + 2, limit, false);
  } else if (c == '[') {
    for (std::size_t j = e + 2; j < limit; ++j) {
      if (r[j] == kEsc) break;
      if (r[j] >= 0x40 && r[j] <= 0x7E) {
        end = j + 1;
        break;
      }
    }
  } else if (c == ']') {
    end = string_end(r, e + 2, limit, true);
  } else if (c >= 0x20 && c <= 0x2F) {
    std::size_t j = e + 1;
    while (j < limit && r[j] >= 0x20 && r[j] <= 0x2F) ++j;
    if (j < limit && r[j] >= 0x30 && r[j] <= 0x7E) end = j + 1;
  } else if (c < 0x20 && c != kCan && c != kSub) {
    // A C0 control inside ESC is executed and the sequence goes on, so two bytes do not
    // end it.
    return std::nullopt;
  } else {
    end = std::min(e + 2, L);
  }
  if (!end) return std::nullopt;
  return std::pair{e, *end};
}

}  // namespace

std::pair<SequenceTrackerState, std::uint8_t> advance_sequence_tracker(SequenceTrackerState state,
                                                                       std::uint8_t count,
                                                                       std::uint8_t b) noexcept {
  switch (state) {
    case S::ground:
    case S::lost:
      return {state, count};
    case S::escape:
      return after_escape(b);
    case S::escape_intermediate:
      if ((b >= 0x30 && b <= 0x7E) || b == kCan || b == kSub) return {S::ground, 0};
      if (b == kEsc) return {S::escape, 0};
      return {S::escape_intermediate, 0};
    case S::csi:
      if ((b >= 0x40 && b <= 0x7E) || b == kCan || b == kSub) return {S::ground, 0};
      if (b == kEsc) return {S::escape, 0};
      return {S::csi, 0};
    case S::osc_string:
      if (b == kBel || b == kCan || b == kSub) return {S::ground, 0};
      if (b == kEsc) return {S::osc_escape, 0};
      return {S::osc_string, 0};
    case S::osc_escape:
    case S::control_string_escape:
      if (b == kCan || b == kSub || b == '\\') return {S::ground, 0};
      return after_escape(b);
    case S::control_string:
      if (b == kCan || b == kSub) return {S::ground, 0};
      if (b == kEsc) return {S::control_string_escape, 0};
      return {S::control_string, 0};
    case S::utf8_continuation:
      if (!is_continuation(b)) return {S::lost, 0};
      if (count >= 2) return {S::utf8_continuation, static_cast<std::uint8_t>(count - 1)};
      return {S::ground, 0};
  }
  return {S::lost, 0};
}

void set_fallback_tracker(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                          std::size_t offset, DirectScanCode code) {
  grid.direct_ingest_active = false;
  grid.carry_over.clear();
  const std::size_t end = bytes.size();
  grid.tracker_state = S::lost;
  grid.tracker_count = 0;
  if (end == 0) return;

  // A character cut off by the end of the bytes: the parser holds its lead and waits for
  // the continuation bytes still due. The pre-scan calls this incomplete (0) or, from a
  // walk over text, unprintable (3).
  if (code == DirectScanCode::unprintable_text || code == DirectScanCode::incomplete) {
    if (offset < end) {
      const std::size_t len = utf8_length(bytes[offset]);
      const std::size_t have = end - offset;
      const bool all_continuations =
          std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(offset) + 1, bytes.end(),
                      [](std::uint8_t b) { return is_continuation(b); });
      if (len != 0 && have < len && all_continuations) {
        grid.tracker_state = S::utf8_continuation;
        grid.tracker_count = static_cast<std::uint8_t>(len - have);
        return;
      }
    }
    if (code == DirectScanCode::unprintable_text) return;
  }

  std::size_t e = std::min(offset, end - 1) + 1;
  do {
    --e;
  } while (e > 0 && bytes[e] != kEsc);
  if (bytes[e] != kEsc) return;
  S state = S::escape;
  std::uint8_t count = 0;
  for (std::size_t i = e + 1; i < end; ++i) {
    std::tie(state, count) = advance_sequence_tracker(state, count, bytes[i]);
  }
  grid.tracker_state = state;
  grid.tracker_count = count;
}

SequenceTrackerState tracker_state_of_parser(const vt::EscapeParser& parser) noexcept {
  if (parser.pending_utf8_bytes() != 0) return S::lost;
  switch (parser.state()) {
    case vt::EscapeState::ground:
      return S::ground;
    case vt::EscapeState::escape:
      return S::escape;
    case vt::EscapeState::escape_intermediate:
      return S::escape_intermediate;
    case vt::EscapeState::csi_entry:
    case vt::EscapeState::csi_param:
    case vt::EscapeState::csi_intermediate:
    case vt::EscapeState::csi_ignore:
      return S::csi;
    case vt::EscapeState::osc_string:
      return S::osc_string;
    case vt::EscapeState::dcs_entry:
    case vt::EscapeState::dcs_param:
    case vt::EscapeState::dcs_intermediate:
    case vt::EscapeState::dcs_passthrough:
    case vt::EscapeState::dcs_ignore:
    case vt::EscapeState::sos_pm_apc_string:
      return S::control_string;
  }
  return S::lost;
}

std::optional<std::pair<std::size_t, std::size_t>> find_fallback_span(
    std::span<const std::uint8_t> bytes, std::size_t offset, DirectScanCode code) noexcept {
  std::optional<std::pair<std::size_t, std::size_t>> span;
  switch (code) {
    case DirectScanCode::incomplete:
      return std::nullopt;
    case DirectScanCode::unprintable_text:
      if (offset >= bytes.size()) return std::nullopt;
      span = utf8_span(bytes, offset);
      break;
    default:
      span = escape_span(bytes, offset);
      break;
  }
  if (span && span->first <= offset && offset < span->second) return span;
  return std::nullopt;
}

void trim_primary_scrollback(TerminalGrid& grid) {
  ScreenGrid& screen = grid.primary;
  const std::uint64_t n = screen.history.size();
  if (n <= grid.history_limit) return;
  const std::uint64_t excess = n - grid.history_limit;
  // Lines at the front that change publication has already taken.
  const std::uint64_t taken = screen.pending_new > n ? 0 : n - screen.pending_new;

  const std::uint64_t released = std::min(excess, taken);
  screen.history.erase(screen.history.begin(),
                       screen.history.begin() + static_cast<std::ptrdiff_t>(released));
  if (taken < excess) {
    const std::uint64_t moved = std::min<std::uint64_t>(excess - released, screen.history.size());
    const auto first = screen.history.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(moved);
    screen.pending_lines.insert(screen.pending_lines.end(), std::make_move_iterator(first),
                                std::make_move_iterator(last));
    screen.history.erase(first, last);
    screen.pending_new = sat_sub(screen.pending_new, moved);
  }
  if (screen.pending_lines.size() > kMaxPendingLines) {
    const std::size_t drop = screen.pending_lines.size() - kMaxPendingLines;
    screen.pending_lines.erase(screen.pending_lines.begin(),
                               screen.pending_lines.begin() + static_cast<std::ptrdiff_t>(drop));
    screen.omitted = sat_add(screen.omitted, drop);
  }
  screen.history_generation = sat_add(screen.history_generation, 1);
}

}  // namespace plax::terminal
