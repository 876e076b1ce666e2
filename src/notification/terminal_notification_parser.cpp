#include "notification/terminal_notification_parser.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "common/control_bytes.hpp"
#include "notification/notification_handlers.hpp"
#include "process/terminal/grid/grid_invariant.hpp"

namespace plax::notification {

namespace {

// Text for the ring: everything printable, and every byte of a multi-byte character (the
// ring keeps the bytes as they were written).
bool is_text(std::uint8_t b) noexcept { return b >= 0x20 && b != kDel; }

// Length of the run of text bytes at the start of `bytes`. Eight bytes are judged at once:
// a word is all text when none of its bytes is below 0x20 (each such byte borrows into its
// top bit) and none is DEL (which the XOR turns into a zero byte). The word that holds the
// end is read byte by byte.
std::size_t text_run(std::span<const std::uint8_t> bytes) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
    const std::uint64_t del = word ^ (kOnes * kDel);
    const std::uint64_t has_del = (del - kOnes) & ~del & kHighs;
    if ((below_space | has_del) != 0) break;
  }
  while (i < n && is_text(bytes[i])) ++i;
  return i;
}

bool ends_osc_payload(std::uint8_t b) noexcept {
  return b == kBel || b == kEsc || b == kCan || b == kSub;
}

// Bytes that leave a CSI where it is: parameters, intermediates and DEL.
bool stays_in_csi(std::uint8_t b) noexcept { return (b >= 0x20 && b <= 0x3F) || b == kDel; }

std::uint64_t plus_one(std::uint64_t n) noexcept {
  return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

}  // namespace

void TerminalNotificationParser::parse_raw(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Text and payloads are taken a run at a time; only controls and sequences go byte by byte.
    if (state_ == RecogniserState::ground && is_text(bytes[i])) {
      const std::size_t j = i + 1 + text_run(bytes.subspan(i + 1));
      ring_.append(std::string_view(reinterpret_cast<const char*>(bytes.data()) + i, j - i));
      i = j;
      continue;
    }
    if (state_ == RecogniserState::csi && stays_in_csi(bytes[i])) {
      // Parameter and intermediate bytes only lead to the final byte, which ends the CSI.
      std::size_t j = i + 1;
      while (j < bytes.size() && stays_in_csi(bytes[j])) ++j;
      if (j < bytes.size() && bytes[j] >= 0x40) {
        state_ = RecogniserState::ground;
        ++j;
      }
      i = j;
      continue;
    }
    if (state_ == RecogniserState::osc_payload && !ends_osc_payload(bytes[i])) {
      std::size_t j = i + 1;
      while (j < bytes.size() && !ends_osc_payload(bytes[j])) ++j;
      payload_bytes(bytes.subspan(i, j - i));
      i = j;
      continue;
    }
    step(bytes[i]);
    ++i;
  }
}

void TerminalNotificationParser::append_text_ring(std::string_view text) { ring_.append(text); }

void TerminalNotificationParser::observe_notification_osc(std::uint16_t selector,
                                                          std::string_view payload) {
  if (!terminal::is_watched_osc_selector(selector)) {
    terminal::fail_invariant(
        "internal error: entered unreachable code: grid observation OSC selector");
  }
  const bool truncated = payload.size() > kMaxOscPayloadBytes;
  handle_osc(selector, payload.substr(0, kMaxOscPayloadBytes), truncated);
}

NotificationResults TerminalNotificationParser::take_results() noexcept {
  return std::exchange(results_, NotificationResults{});
}

bool TerminalNotificationParser::common_control(std::uint8_t byte) {
  if (byte >= 0x20) return false;
  switch (byte) {
    case kBel:
      results_.bells = plus_one(results_.bells);
      break;
    case kCan:
    case kSub:
      state_ = RecogniserState::ground;
      break;
    case kEsc:
      state_ = RecogniserState::escape;
      break;
    default:
      // Other controls inside a sequence act on the screen only.
      break;
  }
  return true;
}

void TerminalNotificationParser::escape_byte(std::uint8_t byte) {
  if (common_control(byte)) return;
  switch (byte) {
    case '[':
      state_ = RecogniserState::csi;
      return;
    case ']':
      start_osc();
      return;
    case 'P':
    case 'X':
    case '^':
    case '_':
      state_ = RecogniserState::string;
      return;
    default:
      break;
  }
  if (byte >= 0x20 && byte <= 0x2F) {
    state_ = RecogniserState::escape_intermediate;
  } else if (byte != kDel) {
    // A final byte, or a byte that cannot continue the sequence.
    state_ = RecogniserState::ground;
  }
}

void TerminalNotificationParser::step(std::uint8_t byte) {
  switch (state_) {
    case RecogniserState::ground:
      if (is_text(byte)) {
        ring_.append(std::string_view(reinterpret_cast<const char*>(&byte), 1));
      } else if (byte == kBel || byte == kEsc) {
        common_control(byte);
      }
      return;
    case RecogniserState::escape:
      escape_byte(byte);
      return;
    case RecogniserState::escape_intermediate:
      if (common_control(byte) || byte == kDel) return;
      if (byte < 0x20 || byte > 0x2F) state_ = RecogniserState::ground;
      return;
    case RecogniserState::csi:
      if (common_control(byte) || byte == kDel) return;
      // Parameter and intermediate bytes go on; a final byte or a stray high byte ends it.
      if (byte >= 0x40) state_ = RecogniserState::ground;
      return;
    case RecogniserState::osc_selector:
      selector_byte(byte);
      return;
    case RecogniserState::osc_payload:
    case RecogniserState::osc_ignore:
      if (byte == kBel) {
        end_osc();
        state_ = RecogniserState::ground;
      } else if (byte == kEsc) {
        state_ = RecogniserState::osc_escape;
      } else if (byte == kCan || byte == kSub) {
        // A cancelled OSC does nothing.
        collecting_ = false;
        payload_.clear();
        state_ = RecogniserState::ground;
      } else if (state_ == RecogniserState::osc_payload) {
        payload_bytes(std::span(&byte, 1));
      }
      return;
    case RecogniserState::osc_escape:
      // Any ESC ends the OSC; ESC \ is the usual terminator and is then complete as an ESC
      // sequence of its own.
      end_osc();
      state_ = RecogniserState::escape;
      escape_byte(byte);
      return;
    case RecogniserState::string:
      if (byte == kEsc) {
        state_ = RecogniserState::string_escape;
      } else if (byte == kCan || byte == kSub) {
        state_ = RecogniserState::ground;
      }
      return;
    case RecogniserState::string_escape:
      state_ = RecogniserState::escape;
      escape_byte(byte);
      return;
  }
}

void TerminalNotificationParser::start_osc() {
  state_ = RecogniserState::osc_selector;
  selector_length_ = 0;
  selector_value_ = 0;
  collecting_ = false;
  payload_.clear();
  payload_truncated_ = false;
}

void TerminalNotificationParser::selector_byte(std::uint8_t byte) {
  if (byte == kBel) {
    // A selector without a payload sets nothing.
    state_ = RecogniserState::ground;
  } else if (byte == kEsc) {
    state_ = RecogniserState::osc_escape;
  } else if (byte == kCan || byte == kSub) {
    state_ = RecogniserState::ground;
  } else if (byte >= '0' && byte <= '9' && selector_length_ < kMaxSelectorDigits) {
    selector_[selector_length_++] = static_cast<char>(byte);
    selector_value_ = static_cast<std::uint16_t>(selector_value_ * 10 + (byte - '0'));
  } else if (byte == ';') {
    // Only the plain decimal form counts: "09" is not OSC 9.
    const bool canonical = selector_length_ > 0 && (selector_length_ == 1 || selector_[0] != '0');
    collecting_ = canonical && terminal::is_watched_osc_selector(selector_value_);
    state_ = collecting_ ? RecogniserState::osc_payload : RecogniserState::osc_ignore;
  } else if (byte >= 0x20) {
    state_ = RecogniserState::osc_ignore;
  }
}

void TerminalNotificationParser::payload_bytes(std::span<const std::uint8_t> bytes) {
  const std::size_t room = kMaxOscPayloadBytes - std::min(payload_.size(), kMaxOscPayloadBytes);
  const std::size_t take = std::min(room, bytes.size());
  payload_.append(reinterpret_cast<const char*>(bytes.data()), take);
  if (take < bytes.size()) payload_truncated_ = true;
}

void TerminalNotificationParser::end_osc() {
  if (collecting_) handle_osc(selector_value_, payload_, payload_truncated_);
  collecting_ = false;
  payload_.clear();
  payload_truncated_ = false;
}

void TerminalNotificationParser::handle_osc(std::uint16_t selector, std::string_view payload,
                                            bool truncated) {
  switch (selector) {
    case 0:
    case 1:
    case 2: {
      TitleChange change = parse_title(selector, payload, truncated);
      if (change.target != TitleTarget::icon) window_title_ = change.title;
      results_.title = std::move(change);
      results_.title_changes = plus_one(results_.title_changes);
      return;
    }
    case 7:
      working_directory_ = parse_working_directory(payload, truncated);
      results_.working_directory = working_directory_;
      results_.working_directory_changes = plus_one(results_.working_directory_changes);
      return;
    case 9:
      if (auto n = parse_body_notification(payload, truncated)) record_notification(std::move(*n));
      return;
    case 777:
      if (auto n = parse_titled_notification(payload, truncated)) {
        record_notification(std::move(*n));
      }
      return;
    case 99:
      for (TerminalNotification& n : chunked_.add(payload, truncated)) {
        record_notification(std::move(n));
      }
      return;
    default:
      terminal::fail_invariant(
          "internal error: entered unreachable code: grid observation OSC selector");
  }
}

void TerminalNotificationParser::record_notification(TerminalNotification notification) {
  if (results_.notifications.size() < NotificationResults::kMaxNotifications) {
    results_.notifications.push_back(std::move(notification));
  } else {
    results_.dropped_notifications = plus_one(results_.dropped_notifications);
  }
}

}  // namespace plax::notification
