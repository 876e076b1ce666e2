#include "vt/screen_model_input.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "common/unicode_text.hpp"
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

// Code points the screen library (0.1.4) joins to the character before it as combining marks,
// read from the library the same way. Its table is older than ours: it joins some that we
// print, and prints many that we join.
constexpr Range kLibraryMarks[] = {
    {0x0300, 0x036F},   {0x0483, 0x0486},   {0x0488, 0x0489},   {0x0591, 0x05BD},
    {0x05BF, 0x05BF},   {0x05C1, 0x05C2},   {0x05C4, 0x05C5},   {0x05C7, 0x05C7},
    {0x0600, 0x0603},   {0x0610, 0x0615},   {0x064B, 0x065E},   {0x0670, 0x0670},
    {0x06D6, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x070F, 0x070F},
    {0x0711, 0x0711},   {0x0730, 0x074A},   {0x07A6, 0x07B0},   {0x07EB, 0x07F3},
    {0x0901, 0x0902},   {0x093C, 0x093C},   {0x0941, 0x0948},   {0x094D, 0x094D},
    {0x0951, 0x0954},   {0x0962, 0x0963},   {0x0981, 0x0981},   {0x09BC, 0x09BC},
    {0x09C1, 0x09C4},   {0x09CD, 0x09CD},   {0x09E2, 0x09E3},   {0x0A01, 0x0A02},
    {0x0A3C, 0x0A3C},   {0x0A41, 0x0A42},   {0x0A47, 0x0A48},   {0x0A4B, 0x0A4D},
    {0x0A70, 0x0A71},   {0x0A81, 0x0A82},   {0x0ABC, 0x0ABC},   {0x0AC1, 0x0AC5},
    {0x0AC7, 0x0AC8},   {0x0ACD, 0x0ACD},   {0x0AE2, 0x0AE3},   {0x0B01, 0x0B01},
    {0x0B3C, 0x0B3C},   {0x0B3F, 0x0B3F},   {0x0B41, 0x0B43},   {0x0B4D, 0x0B4D},
    {0x0B56, 0x0B56},   {0x0B82, 0x0B82},   {0x0BC0, 0x0BC0},   {0x0BCD, 0x0BCD},
    {0x0C3E, 0x0C40},   {0x0C46, 0x0C48},   {0x0C4A, 0x0C4D},   {0x0C55, 0x0C56},
    {0x0CBC, 0x0CBC},   {0x0CBF, 0x0CBF},   {0x0CC6, 0x0CC6},   {0x0CCC, 0x0CCD},
    {0x0CE2, 0x0CE3},   {0x0D41, 0x0D43},   {0x0D4D, 0x0D4D},   {0x0DCA, 0x0DCA},
    {0x0DD2, 0x0DD4},   {0x0DD6, 0x0DD6},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E},   {0x0EB1, 0x0EB1},   {0x0EB4, 0x0EB9},   {0x0EBB, 0x0EBC},
    {0x0EC8, 0x0ECD},   {0x0F18, 0x0F19},   {0x0F35, 0x0F35},   {0x0F37, 0x0F37},
    {0x0F39, 0x0F39},   {0x0F71, 0x0F7E},   {0x0F80, 0x0F84},   {0x0F86, 0x0F87},
    {0x0F90, 0x0F97},   {0x0F99, 0x0FBC},   {0x0FC6, 0x0FC6},   {0x102D, 0x1030},
    {0x1032, 0x1032},   {0x1036, 0x1037},   {0x1039, 0x1039},   {0x1058, 0x1059},
    {0x1160, 0x11FF},   {0x135F, 0x135F},   {0x1712, 0x1714},   {0x1732, 0x1734},
    {0x1752, 0x1753},   {0x1772, 0x1773},   {0x17B4, 0x17B5},   {0x17B7, 0x17BD},
    {0x17C6, 0x17C6},   {0x17C9, 0x17D3},   {0x17DD, 0x17DD},   {0x180B, 0x180D},
    {0x18A9, 0x18A9},   {0x1920, 0x1922},   {0x1927, 0x1928},   {0x1932, 0x1932},
    {0x1939, 0x193B},   {0x1A17, 0x1A18},   {0x1B00, 0x1B03},   {0x1B34, 0x1B34},
    {0x1B36, 0x1B3A},   {0x1B3C, 0x1B3C},   {0x1B42, 0x1B42},   {0x1B6B, 0x1B73},
    {0x1DC0, 0x1DCA},   {0x1DFE, 0x1DFF},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2063},   {0x206A, 0x206F},   {0x20D0, 0x20EF},   {0x302A, 0x302F},
    {0x3099, 0x309A},   {0xA806, 0xA806},   {0xA80B, 0xA80B},   {0xA825, 0xA826},
    {0xFB1E, 0xFB1E},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE23},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x10A01, 0x10A03}, {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F},
    {0x10A38, 0x10A3A}, {0x10A3F, 0x10A3F}, {0x1D167, 0x1D169}, {0x1D173, 0x1D182},
    {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

bool in_ranges(std::span<const Range> ranges, char32_t cp) {
  const auto* it = std::upper_bound(ranges.data(), ranges.data() + ranges.size(), cp,
                                    [](char32_t value, const Range& r) { return value < r.first; });
  return it != ranges.data() && cp <= (it - 1)->last;
}

bool wide_anywhere(char32_t cp) {
  return screen_library_width(cp) == 2 || char_display_width(cp) == 2;
}

}  // namespace

int screen_library_width(char32_t cp) noexcept {
  if (cp < 0x1100) return 1;
  return in_ranges(kLibraryWide, cp) ? 2 : 1;
}

bool screen_library_joins(char32_t cp) noexcept {
  return cp >= 0x300 && in_ranges(kLibraryMarks, cp);
}

bool screen_library_prints_like_terminal(char32_t cp) noexcept {
  return screen_library_joins(cp) == (char_display_width(cp) == 0);
}

bool screen_library_widens_mark(char32_t cp) noexcept {
  return screen_library_joins(cp) && screen_library_width(cp) == 2;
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
  // than a one-column screen: the terminal model prints nothing for them either. A character
  // the library would join where the terminal model prints it, or print where the terminal
  // model joins it, is left out too: either way the library's cursor would part from the
  // terminal model's.
  if ((cp >= 0x80 && cp <= 0x9F) || cp == 0xFFFD || (cols < 2 && wide_anywhere(cp)) ||
      !screen_library_prints_like_terminal(cp)) {
    return;
  }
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
    if (!screen_library_prints_like_terminal(repeat_character)) return;
    const std::int32_t requested = value_count_ > 0 ? values_[0] : 0;
    const std::int32_t count = std::max(requested, 1);
    std::string one;
    text::append_utf8(one, repeat_character);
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
