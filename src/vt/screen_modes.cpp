#include "vt/screen_modes.hpp"

#include <algorithm>

#include "vt/char_width.hpp"

namespace plax::vt {

ScreenModeTracker::ScreenModeTracker(std::uint16_t rows) : rows_(std::max<std::uint16_t>(rows, 1)) {
  reset();
}

void ScreenModeTracker::reset() {
  modes_ = ScreenModes{};
  modes_.scroll_bottom = static_cast<std::uint16_t>(rows_ - 1);
}

void ScreenModeTracker::resize(std::uint16_t rows) {
  // A region covering the whole screen follows its size; a narrower one keeps its top and has
  // its bottom cut to the new last row.
  const bool whole_screen = modes_.scroll_top == 0 && modes_.scroll_bottom + 1 >= rows_;
  rows_ = std::max<std::uint16_t>(rows, 1);
  const auto last = static_cast<std::uint16_t>(rows_ - 1);
  modes_.scroll_bottom = std::min(modes_.scroll_bottom, last);
  if (whole_screen || modes_.scroll_top >= modes_.scroll_bottom) {
    modes_.scroll_top = 0;
    modes_.scroll_bottom = last;
  }
}

namespace {

// Sequences the screen library carries out without touching a pending wrap (checked against
// it one by one): attributes, erasing and inserting that leave the cursor where it is, status
// reports, cursor style and modes that change neither cursor nor screen. Anything else may
// cancel the wrap even where the cursor stays, so it counts as a move.
WrapEffect csi_wrap_effect(const CsiParams& params, std::span<const std::uint8_t> intermediates,
                           std::uint8_t final_byte) {
  if (intermediates.empty()) {
    if (final_byte == 'b') return WrapEffect::repeated;
    // CSI s and u save and restore the cursor without its wrap, as ESC 7 and 8 do.
    if (final_byte == 'm' || final_byte == 'K' || final_byte == 'J' || final_byte == 'X' ||
        final_byte == '@' || final_byte == 'L' || final_byte == 'n' || final_byte == 's' ||
        final_byte == 'u') {
      return WrapEffect::keeps;
    }
  }
  if (intermediates.size() == 1 && intermediates[0] == ' ' && final_byte == 'q') {
    return WrapEffect::keeps;
  }
  if (final_byte != 'h' && final_byte != 'l') return WrapEffect::moves;
  const bool is_private = intermediates.size() == 1 && intermediates[0] == '?';
  if (!intermediates.empty() && !is_private) return WrapEffect::moves;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::uint16_t mode = params.value_or(i, 0);
    const bool keeps = is_private
                           ? mode == 1 || mode == 7 || mode == 12 || mode == 25 ||
                                 (mode >= 1000 && mode <= 1006) || mode == 1015 || mode == 2004
                           : mode == 4 || mode == 20;
    if (!keeps) return WrapEffect::moves;
  }
  return WrapEffect::keeps;
}

}  // namespace

AlternateSwitch ScreenModeTracker::take_alternate_switch(bool& legacy_47) noexcept {
  const AlternateSwitch result = alternate_switch_;
  legacy_47 = alternate_legacy_;
  alternate_switch_ = AlternateSwitch::none;
  alternate_legacy_ = false;
  return result;
}

void ScreenModeTracker::print(char32_t cp) {
  printed_character_ = cp;
  wrap_effect_ = WrapEffect::printed;
  // Replacement characters, C1 controls, DEL and zero-width characters are not repeated.
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp != 0xFFFD && char_display_width(cp) != 0)) {
    repeat_character_ = cp;
  }
}

void ScreenModeTracker::execute(std::uint8_t byte) {
  // NUL, BEL, SO and SI leave a pending wrap alone. HT does at the last column; where it moves
  // the cursor, the moved cursor shows that the wrap is gone.
  wrap_effect_ = byte == 0x00 || byte == 0x07 || byte == 0x09 || byte == 0x0E || byte == 0x0F
                     ? WrapEffect::keeps
                     : WrapEffect::moves;
  if (byte == 0x0E) modes_.shift_out = true;
  if (byte == 0x0F) modes_.shift_out = false;
}

void ScreenModeTracker::soft_reset() {
  modes_.insert = false;
  modes_.origin = false;
  modes_.autowrap = true;
  modes_.cursor_keys_application = false;
  modes_.keypad_application = false;
  modes_.scroll_top = 0;
  modes_.scroll_bottom = static_cast<std::uint16_t>(rows_ - 1);
  modes_.g0 = 'B';
  modes_.g1 = 'B';
  modes_.shift_out = false;
}

void ScreenModeTracker::set_private_mode(std::uint16_t mode, bool on) {
  switch (mode) {
    case 1:
      modes_.cursor_keys_application = on;
      break;
    case 5:
      modes_.reverse_video = on;
      break;
    case 6:
      modes_.origin = on;
      break;
    case 7:
      modes_.autowrap = on;
      break;
    case 1000:
    case 1002:
    case 1003:
      if (on) {
        modes_.mouse = mode == 1000   ? MouseTracking::click
                       : mode == 1002 ? MouseTracking::drag
                                      : MouseTracking::motion;
      } else {
        modes_.mouse = MouseTracking::off;
      }
      break;
    case 1005:
    case 1006:
    case 1015: {
      const MouseEncoding encoding = mode == 1005   ? MouseEncoding::utf8
                                     : mode == 1006 ? MouseEncoding::sgr
                                                    : MouseEncoding::urxvt;
      if (on) {
        modes_.mouse_encoding = encoding;
      } else if (modes_.mouse_encoding == encoding) {
        modes_.mouse_encoding = MouseEncoding::normal;
      }
      break;
    }
    case 1004:
      modes_.focus_reporting = on;
      break;
    case 2004:
      modes_.bracketed_paste = on;
      break;
    case 47:
    case 1047:
    case 1049:
      alternate_switch_ = on ? AlternateSwitch::enter : AlternateSwitch::leave;
      alternate_legacy_ = mode == 47;
      break;
    default:
      break;
  }
}

void ScreenModeTracker::csi_dispatch(const CsiParams& params,
                                     std::span<const std::uint8_t> intermediates, bool,
                                     std::uint8_t final_byte) {
  wrap_effect_ = csi_wrap_effect(params, intermediates, final_byte);
  if (intermediates.empty() && (final_byte == 's' || final_byte == 'u')) {
    cursor_memory_ = final_byte == 's' ? CursorMemory::save : CursorMemory::restore;
  }
  if (intermediates.size() == 1 && intermediates[0] == '?' &&
      (final_byte == 'h' || final_byte == 'l')) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params.is_single(i)) set_private_mode(params[i][0], final_byte == 'h');
    }
    return;
  }
  if (intermediates.size() == 1 && intermediates[0] == '!' && final_byte == 'p') {
    soft_reset();
    return;
  }
  if (!intermediates.empty()) return;
  if (final_byte == 'h' || final_byte == 'l') {
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (!params.is_single(i)) continue;
      if (params[i][0] == 4) modes_.insert = final_byte == 'h';
      if (params[i][0] == 20) modes_.newline = final_byte == 'h';
    }
  } else if (final_byte == 'r') {
    const std::uint16_t top =
        static_cast<std::uint16_t>(std::max<std::uint16_t>(params.value_or(0, 1), 1) - 1);
    std::uint16_t bottom = params.value_or(1, 0);
    bottom = bottom == 0 ? static_cast<std::uint16_t>(rows_ - 1)
                         : static_cast<std::uint16_t>(std::min<std::uint16_t>(bottom, rows_) - 1);
    if (top < bottom) {
      modes_.scroll_top = top;
      modes_.scroll_bottom = bottom;
    }
  }
}

void ScreenModeTracker::esc_dispatch(std::span<const std::uint8_t> intermediates, bool,
                                     std::uint8_t final_byte) {
  // Keypad modes and character set designations leave a pending wrap alone, and so do DECSC
  // and DECRC: the library neither saves nor restores it (a restored cursor that stands
  // elsewhere shows that it is gone).
  const bool keeps =
      intermediates.empty()
          ? final_byte == '7' || final_byte == '8' || final_byte == '=' || final_byte == '>'
          : intermediates.size() == 1 && (intermediates[0] == '(' || intermediates[0] == ')');
  wrap_effect_ = keeps ? WrapEffect::keeps : WrapEffect::moves;
  if (intermediates.empty()) {
    if (final_byte == '7') cursor_memory_ = CursorMemory::save;
    if (final_byte == '8') cursor_memory_ = CursorMemory::restore;
    if (final_byte == '=') modes_.keypad_application = true;
    if (final_byte == '>') modes_.keypad_application = false;
    if (final_byte == 'c') {
      reset();
      full_reset_ = true;
    }
    return;
  }
  // Only ASCII and DEC line drawing are known; any other set leaves the slot as it was.
  if (final_byte != 'B' && final_byte != '0') return;
  if (intermediates.size() == 1 && intermediates[0] == '(') modes_.g0 = final_byte;
  if (intermediates.size() == 1 && intermediates[0] == ')') modes_.g1 = final_byte;
}

}  // namespace plax::vt
