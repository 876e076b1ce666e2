#include "vt/screen_model_input.hpp"

#include <algorithm>
#include "common/unicode_text.hpp"

#include <fmt/format.h>

#include "vt/char_width.hpp"

namespace plax::vt {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Code points the screen library (0.1.4) draws two columns wide, read from the library itself:
// its table is older than ours, so the two disagree on some emoji and unassigned code points.
constexpr Range kLibraryWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3040, 0xA4CF},   {0xA960, 0xA97C},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x16FE0, 0x16FE0}, {0x17000, 0x187EC}, {0x18800, 0x18AF2}, {0x1B000, 0x1B001},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
    {0x1F200, 0x1F202}, {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4},
    {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D},
    {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6F6}, {0x1F910, 0x1F91E},
    {0x1F920, 0x1F927}, {0x1F930, 0x1F930}, {0x1F933, 0x1F93E}, {0x1F940, 0x1F94B},
    {0x1F950, 0x1F95E}, {0x1F980, 0x1F991}, {0x1F9C0, 0x1F9C0}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

bool wide_anywhere(char32_t cp) {
  return screen_library_width(cp) == 2 || char_display_width(cp) == 2;
}

void append_utf8_bytes(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

int screen_library_width(char32_t cp) noexcept {
  if (cp < 0x1100) return 1;
  const auto* it = std::upper_bound(std::begin(kLibraryWide), std::end(kLibraryWide), cp,
                                    [](char32_t value, const Range& r) { return value < r.first; });
  if (it == std::begin(kLibraryWide)) return 1;
  --it;
  return cp <= it->last ? 2 : 1;
}

void ModelInputFilter::push(std::uint8_t byte, std::uint16_t cols, char32_t repeat_character,
                            std::string& out) {
  cols_ = cols;
  switch (state_) {
    case State::ground:
      ground_byte(byte, cols, out);
      return;
    case State::escape:
      if (byte == '[') {
        start_csi();
        return;
      }
      if (byte < 0x20 && byte != 0x1B && byte != 0x18 && byte != 0x1A) {
        // Executed, and the sequence goes on from its ESC: a '[' after it still starts a CSI.
        out += static_cast<char>(byte);
        return;
      }
      esc_intermediate_count_ = 0;
      state_ = State::escape_intermediate;
      escape_byte(byte, out);
      return;
    case State::escape_intermediate:
      escape_byte(byte, out);
      return;
    case State::csi:
      csi_byte(byte, repeat_character, out);
      return;
    case State::osc_string:
    case State::control_string:
      // Ended as the terminal model's parser ends it: BEL (OSC only), ESC (normally ESC \),
      // or CAN and SUB, which are also executed.
      if (byte == 0x1B) {
        state_ = State::escape;
      } else if (byte == 0x18 || byte == 0x1A) {
        state_ = State::ground;
        out += static_cast<char>(byte);
      } else if (byte == 0x07 && state_ == State::osc_string) {
        state_ = State::ground;
      }
      return;
  }
}

void ModelInputFilter::escape_byte(std::uint8_t byte, std::string& out) {
  if (byte == 0x1B) {
    state_ = State::escape;  // a new ESC replaces the one before
    return;
  }
  if (byte == 0x18 || byte == 0x1A) {
    state_ = State::ground;
    out += static_cast<char>(byte);
    return;
  }
  if (byte < 0x20) {
    // Executed without ending the escape sequence, in both parsers.
    out += static_cast<char>(byte);
    return;
  }
  if (byte <= 0x2F) {
    if (esc_intermediate_count_ < kMaxIntermediates) {
      esc_intermediates_[esc_intermediate_count_++] = byte;
    }
    return;
  }
  if (byte >= 0x7F) {
    // Right after ESC the sequence is abandoned; after an intermediate the byte is ignored.
    if (esc_intermediate_count_ == 0) state_ = State::ground;
    return;
  }
  state_ = State::ground;
  if (esc_intermediate_count_ == 0 &&
      (byte == 'P' || byte == ']' || byte == 'X' || byte == '^' || byte == '_')) {
    // Control strings change nothing on the screen the model reads, and the library reads
    // past its buffer answering some of them (DECRQSS): they are left out.
    state_ = byte == ']' ? State::osc_string : State::control_string;
    return;
  }
  // With intermediates the terminal model knows only ASCII and DEC line drawing in G0 and G1,
  // and does nothing for the rest: other character sets (the library hangs printing in one it
  // does not know), double-width and double-height lines (it crashes on them on a one-column
  // screen), the screen alignment test and the like are left out.
  if (esc_intermediate_count_ > 0) {
    const std::uint8_t slot = esc_intermediates_[0];
    const bool known = esc_intermediate_count_ == 1 && (slot == '(' || slot == ')') &&
                       (byte == 'B' || byte == '0');
    if (!known) return;
  }
  out += '\x1b';
  out.append(reinterpret_cast<const char*>(esc_intermediates_.data()), esc_intermediate_count_);
  out += static_cast<char>(byte);
}

// Characters are decoded by the terminal model's rules and only whole, valid ones reach the
// library, so that both show the same: a character cut short, a stray byte and a C1 control
// show nothing in the terminal model, while the library would draw a replacement character
// for them or, with a control between the bytes of a character, still join them.
void ModelInputFilter::ground_byte(std::uint8_t byte, std::uint16_t cols, std::string& out) {
  if (utf8_held_ != 0) {
    if (byte >= utf8_lower_ && byte <= utf8_upper_) {
      utf8_[utf8_held_++] = byte;
      utf8_lower_ = 0x80;
      utf8_upper_ = 0xBF;
      if (utf8_held_ == utf8_needed_) finish_utf8(cols, out);
      return;
    }
    utf8_held_ = 0;  // cut short: the byte is read afresh
  }
  if (byte >= 0x80) {
    start_utf8(byte);
    return;
  }
  if (byte == 0x1B) {
    state_ = State::escape;
    return;
  }
  out += static_cast<char>(byte);
}

void ModelInputFilter::start_utf8(std::uint8_t lead) {
  const text::Utf8Lead rule = text::utf8_lead(lead);
  if (rule.length == 0) return;  // a C1 control or a byte no character starts with
  utf8_needed_ = rule.length;
  utf8_lower_ = rule.lower;
  utf8_upper_ = rule.upper;
  utf8_[0] = lead;
  utf8_held_ = 1;
}

void ModelInputFilter::finish_utf8(std::uint16_t cols, std::string& out) {
  char32_t cp = text::utf8_lead_bits(utf8_[0], utf8_needed_);
  for (std::size_t i = 1; i < utf8_held_; ++i) cp = (cp << 6) | (utf8_[i] & 0x3F);
  const std::size_t length = utf8_held_;
  utf8_held_ = 0;
  // A C1 control in UTF-8: the terminal model ignores it, and the library acts on some of
  // them in ways that it then crashes on. The replacement character and a character wider
  // than a one-column screen: the terminal model prints nothing for them either.
  if ((cp >= 0x80 && cp <= 0x9F) || cp == 0xFFFD || (cols < 2 && wide_anywhere(cp))) return;
  out.append(reinterpret_cast<const char*>(utf8_.data()), length);
}

void ModelInputFilter::start_csi() {
  state_ = State::csi;
  value_count_ = 0;
  current_ = 0;
  current_started_ = false;
  params_seen_ = false;
  next_separator_ = ';';
  marker_ = 0;
  intermediate_count_ = 0;
  any_byte_ = false;
  in_intermediates_ = false;
  ignore_ = false;
}

void ModelInputFilter::push_value() {
  if (value_count_ < kMaxCsiValues) {
    values_[value_count_] = current_started_ ? static_cast<std::int32_t>(current_) : -1;
    separators_[value_count_] = next_separator_;
    ++value_count_;
  }
  current_ = 0;
  current_started_ = false;
}

void ModelInputFilter::csi_byte(std::uint8_t byte, char32_t repeat_character, std::string& out) {
  if (byte == 0x1B) {
    state_ = State::escape;
    return;
  }
  if (byte == 0x18 || byte == 0x1A) {
    state_ = State::ground;
    out += static_cast<char>(byte);
    return;
  }
  if (byte < 0x20) {
    // Executed in the middle of the sequence by both parsers.
    out += static_cast<char>(byte);
    return;
  }
  const bool first = !any_byte_;
  any_byte_ = true;
  if (byte >= '0' && byte <= ';') {
    if (in_intermediates_) ignore_ = true;
    if (ignore_) return;
    params_seen_ = true;
    if (byte <= '9') {
      current_ = std::min<std::uint32_t>(current_ * 10 + (byte - '0'), kMaxCsiValue);
      current_started_ = true;
      return;
    }
    push_value();
    next_separator_ = static_cast<char>(byte);
    return;
  }
  if (byte >= '<' && byte <= '?') {
    if (first && !in_intermediates_) {
      marker_ = byte;
      intermediates_[intermediate_count_++] = byte;
    } else {
      ignore_ = true;
    }
    return;
  }
  if (byte >= 0x20 && byte <= 0x2F) {
    if (intermediate_count_ < kMaxIntermediates) {
      intermediates_[intermediate_count_++] = byte;
    }
    in_intermediates_ = true;
    return;
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    state_ = State::ground;
    if (ignore_) return;
    if (params_seen_) push_value();
    emit_csi(byte, repeat_character, out);
    return;
  }
  // DEL and bytes above 0x7F are ignored inside a sequence.
}

void ModelInputFilter::emit_values(std::size_t first, std::size_t last, std::uint8_t final_byte,
                                   std::string& out) const {
  // Left and right margins (DECLRMM, ?69) are left out: the terminal model has none, and the
  // library keeps them unchecked through a resize.
  const bool drop_margins = marker_ == '?' && intermediate_count_ == 1 && final_byte == 'h';
  out += "\x1b[";
  if (marker_ != 0) out += static_cast<char>(marker_);
  bool written = false;
  for (std::size_t i = first; i < last; ++i) {
    if (drop_margins && values_[i] == 69) continue;
    if (written) out += separators_[i];
    written = true;
    if (values_[i] >= 0) out += fmt::format("{}", values_[i]);
  }
  for (std::size_t i = marker_ != 0 ? 1 : 0; i < intermediate_count_; ++i) {
    out += static_cast<char>(intermediates_[i]);
  }
  out += static_cast<char>(final_byte);
}

void ModelInputFilter::emit_csi(std::uint8_t final_byte, char32_t repeat_character,
                                std::string& out) const {
  const bool plain = intermediate_count_ == 0;
  if (plain && final_byte == 'b') {
    // REP is written out as the characters it repeats: the library's own REP crashes on a
    // double-width character that does not fit before the right margin.
    if (repeat_character == kNoRepeatCharacter) return;
    if (cols_ < 2 && wide_anywhere(repeat_character)) return;
    const std::int32_t requested = value_count_ > 0 ? values_[0] : 0;
    const std::int32_t count = std::max(requested, 1);
    std::string one;
    append_utf8_bytes(one, repeat_character);
    out.reserve(out.size() + one.size() * static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) out += one;
    return;
  }
  if (plain && (final_byte == 's' || final_byte == 'u')) {
    // The terminal model saves and restores the cursor on CSI s and u, as on ESC 7 and 8; the
    // library takes CSI s for left and right margins (homing the cursor) and ignores CSI u.
    out += final_byte == 's' ? "\x1b"
                               "7"
                             : "\x1b"
                               "8";
    return;
  }
  constexpr std::size_t limit = kScreenLibraryMaxCsiValues;
  if (value_count_ <= limit) {
    emit_values(0, value_count_, final_byte, out);
    return;
  }
  const bool modes = (final_byte == 'h' || final_byte == 'l') &&
                     (plain || (intermediate_count_ == 1 && marker_ == '?'));
  const bool sgr = plain && final_byte == 'm';
  if (!modes && !sgr) {
    // Nothing else reads that far: the first values carry the whole effect.
    emit_values(0, limit, final_byte, out);
    return;
  }
  // Mode and attribute lists act one item after another: split them into sequences the
  // library accepts, never cutting an item (a parameter with its sub-parameters, or an
  // extended colour "38;5;n" / "38;2;r;g;b").
  std::size_t begin = 0;
  while (begin < value_count_) {
    std::size_t end = begin;
    while (end < value_count_) {
      std::size_t item_end = end + 1;
      while (item_end < value_count_ && separators_[item_end] == ':') ++item_end;
      if (sgr && item_end == end + 1 &&
          (values_[end] == 38 || values_[end] == 48 || values_[end] == 58) &&
          item_end < value_count_) {
        const std::int32_t kind = values_[item_end];
        const std::size_t extra = kind == 5 ? 2 : kind == 2 ? 4 : 0;
        item_end = std::min(value_count_, item_end + extra);
      }
      if (item_end - begin > limit) {
        if (end == begin) end = begin + limit;  // one item alone is too long: cut it
        break;
      }
      end = item_end;
    }
    emit_values(begin, end, final_byte, out);
    begin = end;
  }
}

}  // namespace plax::vt
