#include "process/terminal/direct/sgr_token.hpp"

#include "common/control_bytes.hpp"
#include "process/terminal/grid/row_span_writes.hpp"

namespace plax::terminal {

namespace {

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// Reads 1 to 3 decimal digits at pos; fails on none, on a fourth digit, or at the end.
bool read_number(const std::uint8_t* bytes, std::size_t end, std::size_t& pos,
                 std::uint16_t& value) {
  std::size_t digits = 0;
  value = 0;
  while (pos < end && is_digit(bytes[pos])) {
    if (++digits > 3) return false;
    value = static_cast<std::uint16_t>(value * 10 + (bytes[pos] - '0'));
    ++pos;
  }
  return digits > 0 && pos < end;
}

SgrToken make(SgrToken::Kind kind, std::size_t next) {
  SgrToken t;
  t.kind = kind;
  t.next = next;
  return t;
}

}  // namespace

bool is_direct_sgr_param(std::uint16_t n) noexcept {
  return n <= 5 || (n >= 7 && n <= 9) || (n >= 22 && n <= 25) || (n >= 27 && n <= 37) ||
         (n >= 39 && n <= 47) || n == 49 || (n >= 90 && n <= 97) || (n >= 100 && n <= 107);
}

std::optional<SgrList> parse_sgr_list(const std::uint8_t* bytes, std::size_t end,
                                      std::uint16_t first, std::size_t pos) {
  if (!is_direct_sgr_param(first)) return std::nullopt;
  SgrList list;
  list.codes[0] = first;
  list.count = 1;
  while (pos < end) {
    if (bytes[pos] == 'm') {
      if (list.count < 2) return std::nullopt;
      list.next = pos + 1;
      return list;
    }
    if (bytes[pos] != ';' || list.count == 8) return std::nullopt;
    ++pos;
    std::uint16_t v = 0;
    if (!read_number(bytes, end, pos, v) || !is_direct_sgr_param(v)) return std::nullopt;
    list.codes[list.count++] = v;
  }
  return std::nullopt;
}

SgrToken tokenize_sgr(const std::uint8_t* bytes, std::size_t end, std::size_t pos) {
  SgrToken unsupported;
  if (pos + 2 >= end || bytes[pos] != kEsc || bytes[pos + 1] != '[') return unsupported;
  std::size_t p = pos + 2;
  if (bytes[p] == 'm') return make(SgrToken::Kind::SgrReset, p + 1);
  std::uint16_t n = 0;
  if (!read_number(bytes, end, p, n)) return unsupported;
  if (bytes[p] == 'm') {
    SgrToken t = make(SgrToken::Kind::SgrOne, p + 1);
    t.code = n;
    return t;
  }
  if (bytes[p] != ';') return unsupported;
  const std::size_t semicolon = p;
  if (n == 39 || n == 49) {
    std::size_t q = p + 1;
    std::uint16_t second = 0;
    if (read_number(bytes, end, q, second) && bytes[q] == 'm' &&
        ((n == 39 && second == 49) || (n == 49 && second == 39))) {
      return make(SgrToken::Kind::SgrDefaultColours, q + 1);
    }
  }
  if (auto list = parse_sgr_list(bytes, end, n, semicolon)) {
    SgrToken t = make(SgrToken::Kind::SgrList, list->next);
    t.count = list->count;
    t.codes = list->codes;
    return t;
  }
  if ((n == 38 || n == 48) && p + 3 < end && bytes[p + 1] == '5' && bytes[p + 2] == ';') {
    std::size_t q = p + 3;
    std::uint16_t index = 0;
    if (read_number(bytes, end, q, index) && index < 256 && bytes[q] == 'm') {
      SgrToken t = make(SgrToken::Kind::SgrIndexedColour, q + 1);
      t.index = static_cast<std::uint8_t>(index);
      t.foreground = n == 38;
      return t;
    }
  }
  return unsupported;
}

void apply_sgr_token(const SgrToken& token, CellStyle& pen, SgrCounts& stats) noexcept {
  stats.add(FeedCounter::csi_sequences);
  stats.add(FeedCounter::sgr_sequences);
  SgrTallies tallies;
  std::uint64_t redundant = 0;
  auto apply = [&](std::uint16_t code) {
    if (apply_sgr_param(pen, tallies, code)) ++redundant;
  };
  switch (token.kind) {
    case SgrToken::Kind::SgrReset:
      stats.add(FeedCounter::sgr_resets);
      pen = CellStyle{};
      break;
    case SgrToken::Kind::SgrOne:
      stats.add(FeedCounter::csi_parameters, 1);
      stats.add(FeedCounter::single_param_sgr);
      apply(token.code);
      break;
    case SgrToken::Kind::SgrIndexedColour:
      stats.add(FeedCounter::csi_parameters, 3);
      stats.add(FeedCounter::palette_colour_codes);
      (token.foreground ? pen.fg_color : pen.bg_color) = TerminalColor::indexed(token.index);
      break;
    case SgrToken::Kind::SgrDefaultColours:
      stats.add(FeedCounter::csi_parameters, 2);
      stats.add(FeedCounter::default_colour_codes, 2);
      pen.fg_color.tag = ColorTag::default_color;
      pen.bg_color.tag = ColorTag::default_color;
      break;
    case SgrToken::Kind::SgrList:
      stats.add(FeedCounter::csi_parameters, token.count);
      for (std::size_t i = 0; i < token.count && i < token.codes.size(); ++i) {
        apply(token.codes[i]);
      }
      break;
    case SgrToken::Kind::Unsupported:
      break;
  }
  stats.add(FeedCounter::sgr_resets, tallies.resets);
  stats.add(FeedCounter::attribute_codes, tallies.attribute_changes);
  stats.add(FeedCounter::palette_colour_codes, tallies.colour_settings);
  stats.add(FeedCounter::default_colour_codes, tallies.default_colour_settings);
  stats.add(FeedCounter::redundant_sgr, redundant);
}

void apply_sgr_token(const SgrToken& token, CellStyle& pen, ParseStatistics& stats) noexcept {
  SgrCounts counts;
  apply_sgr_token(token, pen, counts);
  counts.merge_into(stats);
}

bool apply_sgr_param(CellStyle& pen, SgrTallies& tallies, std::uint16_t n) noexcept {
  auto flag = [&](auto get, auto set, bool on) {
    ++tallies.attribute_changes;
    if (get() == on) return true;
    set(on);
    return false;
  };
  auto colour = [&](TerminalColor& slot, TerminalColor value) {
    ++tallies.colour_settings;
    if (slot == value) return true;
    slot = value;
    return false;
  };
  auto default_colour = [&](TerminalColor& slot) {
    ++tallies.default_colour_settings;
    if (slot.is_default()) return true;
    slot.tag = ColorTag::default_color;
    return false;
  };
#define PLAX_FLAG(field, on) \
  flag([&] { return static_cast<bool>(pen.field); }, [&](bool v) { pen.field = v; }, on)
  switch (n) {
    case 0:
      ++tallies.resets;
      if (pen.is_default()) return true;
      pen = CellStyle{};
      return false;
    case 1: {
      ++tallies.attribute_changes;
      const bool same = pen.bold && !pen.dim;
      pen.bold = true;
      pen.dim = false;
      return same;
    }
    case 2: {
      ++tallies.attribute_changes;
      const bool same = pen.dim && !pen.bold;
      pen.dim = true;
      pen.bold = false;
      return same;
    }
    case 3:
      return PLAX_FLAG(italic, true);
    case 4:
      return PLAX_FLAG(underline, true);
    case 5:
      return PLAX_FLAG(blink, true);
    case 7:
      return PLAX_FLAG(inverse, true);
    case 8:
      return PLAX_FLAG(hidden, true);
    case 9:
      return PLAX_FLAG(strikethrough, true);
    case 22: {
      ++tallies.attribute_changes;
      const bool same = !pen.bold && !pen.dim;
      pen.bold = false;
      pen.dim = false;
      return same;
    }
    case 23:
      return PLAX_FLAG(italic, false);
    case 24:
      return PLAX_FLAG(underline, false);
    case 25:
      return PLAX_FLAG(blink, false);
    case 27:
      return PLAX_FLAG(inverse, false);
    case 28:
      return PLAX_FLAG(hidden, false);
    case 29:
      return PLAX_FLAG(strikethrough, false);
    case 39:
      return default_colour(pen.fg_color);
    case 49:
      return default_colour(pen.bg_color);
    default:
      break;
  }
#undef PLAX_FLAG
  if (n >= 30 && n <= 37) {
    return colour(pen.fg_color, TerminalColor::indexed(static_cast<std::uint8_t>(n - 30)));
  }
  if (n >= 40 && n <= 47) {
    return colour(pen.bg_color, TerminalColor::indexed(static_cast<std::uint8_t>(n - 40)));
  }
  if (n >= 90 && n <= 97) {
    return colour(pen.fg_color, TerminalColor::indexed(static_cast<std::uint8_t>(n - 82)));
  }
  if (n >= 100 && n <= 107) {
    return colour(pen.bg_color, TerminalColor::indexed(static_cast<std::uint8_t>(n - 92)));
  }
  return true;
}

}  // namespace plax::terminal
