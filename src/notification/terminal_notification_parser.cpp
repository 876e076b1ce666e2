#include "notification/terminal_notification_parser.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/control_bytes.hpp"
#include "common/unicode_text.hpp"
#include "notification/notification_handlers.hpp"
#include "process/terminal/grid/grid_invariant.hpp"

namespace plax::notification {

namespace {

constexpr std::uint8_t kC1Lead = 0xC2;

/// A byte of plain text in the ground state: no control, no DEL, no possible C1 lead.
bool is_plain_text(std::uint8_t b) noexcept { return b >= 0x20 && b != kDel && b != kC1Lead; }

bool is_ascii_white_space(std::uint8_t b) noexcept {
  return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TitleTarget title_target(std::uint32_t number) {
  return number == 1   ? TitleTarget::icon
         : number == 2 ? TitleTarget::window
                       : TitleTarget::icon_and_window;
}

}  // namespace

void TerminalNotificationParser::parse_raw(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Text and payloads are taken a run at a time; only controls and sequences go byte by byte.
    if (state_ == RecogniserState::ground && is_plain_text(bytes[i])) {
      std::size_t j = i + 1;
      while (j < bytes.size() && is_plain_text(bytes[j])) ++j;
      append_text_ring(as_text(bytes.subspan(i, j - i)));
      i = j;
      continue;
    }
    if (state_ == RecogniserState::osc_notification || state_ == RecogniserState::osc_title ||
        state_ == RecogniserState::osc_cwd) {
      std::size_t j = i;
      while (j < bytes.size() && bytes[j] != kBel && bytes[j] != kEsc) ++j;
      if (j > i) {
        payload_run(bytes.subspan(i, j - i));
        i = j;
        continue;
      }
    }
    step(bytes[i]);
    ++i;
  }
}

void TerminalNotificationParser::append_text_ring(std::string_view text) {
  results_.visible_bytes = saturating_add(results_.visible_bytes, text.size());
  if (!results_.saw_non_whitespace) {
    results_.saw_non_whitespace = std::any_of(text.begin(), text.end(), [](char c) {
      return !is_ascii_white_space(static_cast<std::uint8_t>(c));
    });
  }
  if (capture_text_) ring_.append(text);
}

void TerminalNotificationParser::observe_notification_osc(std::uint16_t selector,
                                                          std::string_view payload) {
  Handler handler = Handler::title;
  switch (selector) {
    case 0:
    case 1:
    case 2:
      break;
    case 7:
      handler = Handler::cwd;
      break;
    case 9:
    case 99:
    case 777:
      handler = Handler::notification;
      break;
    default:
      terminal::fail_invariant(
          "internal error: entered unreachable code: grid observation OSC selector");
  }
  payload_.assign(payload.substr(0, kMaxOscPayloadBytes));
  payload_overflow_ = payload.size() > kMaxOscPayloadBytes;
  payload_number_ = selector;
  finish_osc(handler);
}

void TerminalNotificationParser::begin_chunk(std::size_t length, Clock::time_point now) {
  bytes_since_prune_ = saturating_add(bytes_since_prune_, length);
  if (bytes_since_prune_ < kPruneBytes) return;
  bytes_since_prune_ = 0;
  if (osc99_.pending_count() > 0) osc99_.prune(now);
}

void TerminalNotificationParser::set_capture_text(bool capture) {
  capture_text_ = capture;
  if (!capture) ring_.clear();
}

NotificationResults TerminalNotificationParser::take_results() noexcept {
  return std::exchange(results_, NotificationResults{});
}

void TerminalNotificationParser::visible_byte(std::uint8_t byte) {
  append_text_ring(std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

void TerminalNotificationParser::bell() { results_.bells = saturating_add(results_.bells, 1); }

void TerminalNotificationParser::begin_osc() {
  digit_count_ = 0;
  payload_.clear();
  payload_overflow_ = false;
  state_ = RecogniserState::osc_number;
}

std::optional<std::uint32_t> TerminalNotificationParser::osc_number() const {
  if (digit_count_ == 0) return std::nullopt;
  std::uint64_t value = 0;
  for (std::uint8_t i = 0; i < digit_count_; ++i) value = value * 10 + (digits_[i] - '0');
  return static_cast<std::uint32_t>(value);
}

RecogniserState TerminalNotificationParser::payload_state(std::optional<std::uint32_t> number) {
  if (!number) return RecogniserState::osc_ignore;
  payload_number_ = *number;
  switch (*number) {
    case 0:
    case 1:
    case 2:
      return RecogniserState::osc_title;
    case 7:
      return RecogniserState::osc_cwd;
    case 9:
    case 99:
    case 777:
      return RecogniserState::osc_notification;
    default:
      return RecogniserState::osc_ignore;
  }
}

void TerminalNotificationParser::number_byte(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    if (digit_count_ == kMaxNumberDigits) {
      digit_count_ = 0;
      state_ = RecogniserState::osc_ignore;
    } else {
      digits_[digit_count_++] = static_cast<char>(byte);
    }
  } else if (byte == ';') {
    payload_.clear();
    payload_overflow_ = false;
    state_ = payload_state(osc_number());
  } else if (byte == kBel) {
    // "OSC 0 BEL": a title without a payload resets it.
    if (const auto number = osc_number(); number && *number <= 2) set_title(*number, {});
    state_ = RecogniserState::ground;
  } else if (byte == kEsc) {
    state_ = RecogniserState::escape;
  } else {
    state_ = RecogniserState::osc_ignore;
  }
}

void TerminalNotificationParser::payload_byte(std::uint8_t byte) {
  if (payload_overflow_) return;
  if (payload_.size() < kMaxOscPayloadBytes) {
    payload_.push_back(static_cast<char>(byte));
  } else {
    payload_overflow_ = true;
  }
}

void TerminalNotificationParser::payload_run(std::span<const std::uint8_t> bytes) {
  if (payload_overflow_) return;
  const std::size_t room = kMaxOscPayloadBytes - payload_.size();
  const std::size_t take = std::min(room, bytes.size());
  payload_.append(as_text(bytes.first(take)));
  if (take < bytes.size()) payload_overflow_ = true;
}

void TerminalNotificationParser::drop_osc() {
  payload_.clear();
  payload_overflow_ = false;
}

void TerminalNotificationParser::finish_osc(Handler handler) {
  const std::string text = text::utf8_lossy(payload_);
  const bool overflowed = payload_overflow_;
  drop_osc();
  if (overflowed) {
    // The unfinished notification an oversized part belongs to cannot be completed either.
    if (handler == Handler::notification && payload_number_ == 99) osc99_.drop_overflowed(text);
    return;
  }
  switch (handler) {
    case Handler::title:
      set_title(payload_number_, clean_title(text));
      return;
    case Handler::cwd:
      if (auto change = parse_working_directory(text)) {
        working_directory_ = *change;
        results_.working_directory = std::move(*change);
        results_.working_directory_changes = saturating_add(results_.working_directory_changes, 1);
      }
      return;
    case Handler::notification:
      break;
  }
  std::optional<TerminalNotification> found;
  if (payload_number_ == 9) {
    found = parse_body_notification(text);
  } else if (payload_number_ == 777) {
    found = parse_titled_notification(text);
  } else {
    found = osc99_.add(text, Clock::now());
  }
  if (found) record_notification(std::move(*found));
}

void TerminalNotificationParser::set_title(std::uint32_t number, std::string title) {
  TitleChange change{title_target(number), std::move(title), false};
  if (change.target != TitleTarget::icon) window_title_ = change.title;
  results_.title = std::move(change);
  results_.title_changes = saturating_add(results_.title_changes, 1);
}

void TerminalNotificationParser::record_notification(TerminalNotification notification) {
  if (results_.notifications.size() < NotificationResults::kMaxNotifications) {
    results_.notifications.push_back(std::move(notification));
  } else {
    results_.dropped_notifications = saturating_add(results_.dropped_notifications, 1);
  }
}

void TerminalNotificationParser::step(std::uint8_t byte) {
  using S = RecogniserState;
  switch (state_) {
    case S::ground:
      if (byte == kBel) {
        bell();
      } else if (byte == kEsc) {
        state_ = S::escape;
      } else if (byte == kC1Lead) {
        state_ = S::c1_lead;
      } else if (byte >= 0x20 && byte != kDel) {
        visible_byte(byte);
      }
      return;
    case S::escape:
      if (byte == 'P' || byte == '^' || byte == '_') {
        state_ = S::string;
      } else if (byte == '[') {
        state_ = S::csi;
      } else if (byte == ']') {
        begin_osc();
      } else if (byte >= 0x20 && byte <= 0x2F) {
        state_ = S::escape_intermediate;
      } else {
        state_ = S::ground;
      }
      return;
    case S::escape_intermediate:
      if (byte == kEsc) {
        state_ = S::escape;
      } else if (byte < 0x20 || byte > 0x2F) {
        state_ = S::ground;
      }
      return;
    case S::csi:
      if (byte == kEsc) {
        state_ = S::escape;
      } else if (byte >= 0x40 && byte <= 0x7E) {
        state_ = S::ground;
      }
      return;
    case S::osc_number:
      number_byte(byte);
      return;
    case S::osc_notification:
    case S::osc_title:
    case S::osc_cwd: {
      const auto offset =
          static_cast<std::uint8_t>(state_) - static_cast<std::uint8_t>(S::osc_notification);
      if (byte == kBel) {
        state_ = S::ground;
        finish_osc(static_cast<Handler>(offset));
      } else if (byte == kEsc) {
        state_ = static_cast<S>(static_cast<std::uint8_t>(S::osc_notification_esc) + offset);
      } else {
        payload_byte(byte);
      }
      return;
    }
    case S::osc_notification_esc:
    case S::osc_title_esc:
    case S::osc_cwd_esc: {
      const auto offset =
          static_cast<std::uint8_t>(state_) - static_cast<std::uint8_t>(S::osc_notification_esc);
      state_ = S::ground;
      if (byte == '\\') {
        finish_osc(static_cast<Handler>(offset));
      } else {
        drop_osc();
      }
      return;
    }
    case S::osc_ignore:
      if (byte == kBel) {
        state_ = S::ground;
      } else if (byte == kEsc) {
        state_ = S::osc_ignore_esc;
      }
      return;
    case S::osc_ignore_esc:
      state_ = S::ground;
      return;
    case S::string:
      if (byte == kBel) {
        state_ = S::ground;
      } else if (byte == kEsc) {
        state_ = S::string_esc;
      }
      return;
    case S::string_esc:
      state_ = byte == '\\' ? S::ground : S::string;
      return;
    case S::c1_lead:
      state_ = S::ground;
      // A C1 control in UTF-8 form is not interpreted: both bytes go.
      if (byte >= 0x80 && byte <= 0x9F) return;
      visible_byte(kC1Lead);
      if (byte == kBel) {
        bell();
      } else if (byte == kEsc) {
        state_ = S::escape;
      } else if (byte >= 0x20 && byte != kDel) {
        visible_byte(byte);
      }
      return;
  }
}

}  // namespace plax::notification
