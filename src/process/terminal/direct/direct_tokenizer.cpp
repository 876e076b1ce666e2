#include "process/terminal/direct/direct_tokenizer.hpp"

#include <algorithm>
#include <array>
#include "common/control_bytes.hpp"
#include "common/unicode_text.hpp"

#include "process/terminal/edit/screen_ops.hpp"
#include "vt/escape_parser.hpp"

namespace plax::terminal {

namespace {

using Kind = DirectToken::Kind;

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

DirectToken unsupported() { return DirectToken{}; }

DirectToken make(Kind kind, std::size_t next) {
  DirectToken t;
  t.kind = kind;
  t.next = next;
  return t;
}

// One numeric parameter: its digits (possibly none) up to `max_digits`.
struct Number {
  bool ok = false;
  bool given = false;
  std::uint32_t value = 0;
};

Number read_digits(std::span<const std::uint8_t> bytes, std::size_t& p, std::size_t max_digits) {
  Number n;
  std::size_t digits = 0;
  while (p < bytes.size() && is_digit(bytes[p])) {
    if (++digits > max_digits) return n;
    n.value = std::min<std::uint32_t>(n.value * 10 + (bytes[p] - '0'), 65535);
    ++p;
  }
  n.ok = true;
  n.given = digits > 0;
  return n;
}

std::uint16_t at_least_one(std::uint32_t v) {
  return v == 0 ? std::uint16_t{1} : static_cast<std::uint16_t>(v);
}

// The terminator of an OSC text from p: position of BEL or of the ESC of ESC \, and
// the position after it; none when the text is cut off or badly terminated.
// CAN and SUB end an OSC early in the general parser and the rest would be printed,
// so they are never part of a direct OSC. Other C0 controls are dropped from the
// text by the general parser: harmless for texts that leave the grid alone, but a
// link would differ, so `link` refuses them.
std::optional<std::pair<std::size_t, std::size_t>> find_osc_end(std::span<const std::uint8_t> bytes,
                                                                std::size_t p, bool link) {
  for (; p < bytes.size(); ++p) {
    const std::uint8_t b = bytes[p];
    if (b == kBel) return std::make_pair(p, p + 1);
    if (b == kEsc) {
      if (p + 1 < bytes.size() && bytes[p + 1] == '\\') return std::make_pair(p, p + 2);
      return std::nullopt;
    }
    if (b == kCan || b == kSub || (link && b < 0x20)) return std::nullopt;
  }
  return std::nullopt;
}

// The general parser keeps at most kMaxOscParams parameters (later separators are
// dropped) and discards an oversized OSC whole; a link it would store differently is
// left to it.
bool link_survives_general_parser(std::span<const std::uint8_t> bytes, std::size_t pos,
                                  std::size_t uri_start, std::size_t uri_end) {
  if (uri_end - pos > vt::kMaxOscBytes) return false;
  const auto separators =
      std::count(bytes.begin() + static_cast<std::ptrdiff_t>(uri_start),
                 bytes.begin() + static_cast<std::ptrdiff_t>(uri_end), std::uint8_t{';'});
  // "8", the link parameters and the URI take two separators before the URI.
  return static_cast<std::size_t>(separators) + 2 < vt::kMaxOscParams;
}

DirectToken tokenize_osc(std::span<const std::uint8_t> bytes, std::size_t pos) {
  std::size_t p = pos + 2;
  const std::size_t selector_start = p;
  while (p < bytes.size() && is_digit(bytes[p]) && p - selector_start < 4) ++p;
  if (p >= bytes.size() || bytes[p] != ';') return unsupported();
  const std::string_view selector(reinterpret_cast<const char*>(bytes.data()) + selector_start,
                                  p - selector_start);
  const std::size_t text_start = p + 1;

  if (selector == "8") {
    std::size_t q = text_start;
    for (; q < bytes.size() && bytes[q] != ';'; ++q) {
      if (bytes[q] < 0x20) return unsupported();
    }
    if (q >= bytes.size()) return unsupported();
    const std::size_t uri_start = q + 1;
    const auto end = find_osc_end(bytes, uri_start, true);
    if (!end || !link_survives_general_parser(bytes, pos, uri_start, end->first)) {
      return unsupported();
    }
    DirectToken t = make(Kind::OscHyperlink, end->second);
    t.range0 = ByteRange{uri_start, end->first};
    return t;
  }

  static constexpr std::array<std::pair<std::string_view, std::uint16_t>, 7> kSelectors{
      {{"0", 0}, {"1", 1}, {"2", 2}, {"7", 7}, {"9", 9}, {"99", 99}, {"777", 777}}};
  const auto it = std::find_if(kSelectors.begin(), kSelectors.end(),
                               [&](const auto& s) { return s.first == selector; });
  if (it == kSelectors.end()) return unsupported();
  const auto end = find_osc_end(bytes, text_start, false);
  if (!end) return unsupported();
  // A program asking which notifications the terminal supports expects an answer, which
  // only the general path gives.
  if (it->second == 99 && std::string_view(reinterpret_cast<const char*>(bytes.data()) + text_start,
                                           end->first - text_start)
                                  .find("p=?") != std::string_view::npos) {
    return unsupported();
  }
  DirectToken t = make(Kind::OscText, end->second);
  t.number0 = it->second;
  t.range0 = ByteRange{text_start, end->first};
  return t;
}

DirectToken tokenize_private_mode(std::span<const std::uint8_t> bytes, std::size_t pos) {
  std::size_t p = pos + 3;
  const Number mode = read_digits(bytes, p, 4);
  if (!mode.ok || !mode.given || p >= bytes.size()) return unsupported();
  const std::uint8_t final_byte = bytes[p];
  if (final_byte != 'h' && final_byte != 'l') return unsupported();
  const auto value = static_cast<std::uint16_t>(mode.value);
  if (!is_direct_private_mode(value)) return unsupported();
  DirectToken t = make(Kind::PrivateMode, p + 1);
  t.number0 = value;
  t.flag = final_byte == 'h';
  t.param_count = 1;
  return t;
}

DirectToken from_sgr(const SgrToken& sgr) {
  DirectToken t = make(static_cast<Kind>(sgr.kind), sgr.next);
  t.sgr = sgr;
  return t;
}

DirectToken tokenize_csi(std::span<const std::uint8_t> bytes, std::size_t pos) {
  const std::size_t end = bytes.size();
  std::size_t p = pos + 2;
  if (p >= end) return unsupported();
  if (bytes[p] == '?') return tokenize_private_mode(bytes, pos);
  if (const SgrToken sgr = tokenize_sgr(bytes.data(), end, pos);
      sgr.kind != SgrToken::Kind::Unsupported) {
    return from_sgr(sgr);
  }

  const Number first = read_digits(bytes, p, 3);
  if (!first.ok || p >= end) return unsupported();
  Number second;
  bool two = false;
  if (bytes[p] == ';') {
    two = true;
    ++p;
    second = read_digits(bytes, p, 3);
    if (!second.ok || p >= end) return unsupported();
  }
  const std::uint8_t final_byte = bytes[p];
  const std::size_t next = p + 1;
  const bool any_param_bytes = two || first.given;
  const auto param_count = static_cast<std::uint8_t>(two ? 2 : (first.given ? 1 : 0));
  const auto v1 = static_cast<std::uint16_t>(first.value);
  const auto v2 = static_cast<std::uint16_t>(second.value);

  auto with_count = [&](DirectToken t) {
    t.param_count = param_count;
    return t;
  };
  auto one_number = [&](Kind kind, std::uint16_t value) {
    DirectToken t = make(kind, next);
    t.number0 = value;
    return with_count(t);
  };

  if (final_byte == 'H' || final_byte == 'f') {
    DirectToken t = make(Kind::CursorPosition, next);
    t.number0 = at_least_one(v1);
    t.number1 = at_least_one(v2);
    return with_count(t);
  }
  if (final_byte == 'r') {
    if (two && !first.given) return unsupported();
    DirectToken t = make(Kind::ScrollRegion, next);
    t.number0 = v1;
    t.number1 = v2;
    return with_count(t);
  }
  if (final_byte == ' ') {
    if (two || next >= end || bytes[next] != 'q') return unsupported();
    DirectToken t = make(Kind::CursorStyle, next + 1);
    t.shape = cursor_shape_from_param(v1);
    return with_count(t);
  }
  // Every remaining final takes at most one parameter.
  if (two) return unsupported();
  switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D': {
      DirectToken t = one_number(Kind::CursorMove, at_least_one(v1));
      t.direction = static_cast<DirectToken::Direction>(final_byte - 'A');
      return t;
    }
    case 'G':
      return one_number(Kind::CursorColumn, at_least_one(v1));
    case 'd':
      return one_number(Kind::CursorRow, at_least_one(v1));
    case 'X':
      return one_number(Kind::EraseChars, at_least_one(v1));
    case 'P':
      return one_number(Kind::DeleteChars, at_least_one(v1));
    case 'K':
      return v1 <= 2 ? one_number(Kind::EraseInLine, v1) : unsupported();
    case 'J':
      return v1 <= 3 ? one_number(Kind::EraseInDisplay, v1) : unsupported();
    case 'h':
    case 'l': {
      if (!any_param_bytes || (v1 != 4 && v1 != 20)) return unsupported();
      DirectToken t = one_number(Kind::AnsiMode, v1);
      t.flag = final_byte == 'h';
      return t;
    }
    default:
      return unsupported();
  }
}

}  // namespace

bool is_direct_private_mode(std::uint16_t mode) noexcept {
  static constexpr std::array<std::uint16_t, 20> kModes{1,    6,    7,    9,    25,   45,   47,
                                                        1000, 1002, 1003, 1004, 1005, 1006, 1007,
                                                        1047, 1048, 1049, 2004, 2026, 2031};
  return std::find(kModes.begin(), kModes.end(), mode) != kModes.end();
}

DirectToken tokenize_direct_sequence(std::span<const std::uint8_t> bytes, std::size_t pos) {
  const std::size_t end = bytes.size();
  if (pos + 1 >= end || bytes[pos] != kEsc) return unsupported();
  const std::uint8_t b1 = bytes[pos + 1];
  switch (b1) {
    case '(':
    case ')': {
      if (pos + 2 >= end) return unsupported();
      const std::uint8_t set = bytes[pos + 2];
      if (set != '0' && set != 'B') return unsupported();
      DirectToken t = make(Kind::DesignateCharset, pos + 3);
      t.slot = b1 == '(' ? 0 : 1;
      t.flag = set == '0';
      return t;
    }
    case '=':
    case '>': {
      DirectToken t = make(Kind::KeypadMode, pos + 2);
      t.final_byte = b1;
      return t;
    }
    case ']':
      return tokenize_osc(bytes, pos);
    case '[':
      return tokenize_csi(bytes, pos);
    default:
      return unsupported();
  }
}

std::optional<std::pair<char32_t, std::size_t>> decode_printable_char(
    std::span<const std::uint8_t> bytes, std::size_t pos) {
  // ASCII is never asked for here: the callers take printable ASCII in runs.
  if (pos >= bytes.size() || bytes[pos] < 0x80) return std::nullopt;
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const text::DecodedChar c = text::decode_utf8_at(view, pos);
  if (!c.valid || (c.code_point >= 0x7F && c.code_point <= 0x9F)) return std::nullopt;
  return std::make_pair(c.code_point, pos + c.length);
}

}  // namespace plax::terminal
