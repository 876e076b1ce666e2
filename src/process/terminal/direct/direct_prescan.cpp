#include "process/terminal/direct/direct_prescan.hpp"

#include <algorithm>
#include <array>
#include "common/control_bytes.hpp"
#include "common/unicode_text.hpp"

#include <fmt/format.h>

#include "process/terminal/direct/direct_tokenizer.hpp"
#include "process/terminal/direct/sgr_token.hpp"

namespace plax::terminal {

namespace {

// A pending OSC 8 longer than this is not worth carrying from chunk to chunk: the general
// path takes it, so that a link that never ends cannot make the carry-over grow forever.
constexpr std::size_t kMaxPendingLink = 4096;

// The private modes the byte pre-scan approves (2031 is left to the token pre-scan).
constexpr std::array<std::uint16_t, 19> kScanModes{
    1, 6, 7, 9, 25, 45, 47, 1000, 1002, 1003, 1004, 1005, 1006, 1007, 1047, 1048, 1049, 2004, 2026};

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }
bool is_continuation(std::uint8_t b) { return b >= 0x80 && b <= 0xBF; }

std::size_t utf8_length(std::uint8_t lead) { return text::utf8_lead(lead).length; }

// Whether the digits written so far (as text) begin one of the scanned private modes.
bool begins_scan_mode(std::span<const std::uint8_t> digits) {
  if (digits.size() > 4) return false;
  return std::any_of(kScanModes.begin(), kScanModes.end(), [&](std::uint16_t mode) {
    const std::string text = std::to_string(mode);
    return digits.size() <= text.size() &&
           std::equal(digits.begin(), digits.end(), text.begin(),
                      [](std::uint8_t d, char c) { return d == static_cast<std::uint8_t>(c); });
  });
}

struct Scan {
  std::span<const std::uint8_t> bytes;
  DirectRunFlags flags;

  std::size_t end() const { return bytes.size(); }
};

struct Step {
  // Set when the pre-scan stops here.
  std::optional<DirectScanOutcome> outcome;
  std::size_t next = 0;
};

Step stop(DirectScanCode code, std::size_t offset) {
  return Step{DirectScanOutcome{code, offset, {}}, 0};
}
Step go(std::size_t next) { return Step{std::nullopt, next}; }

// Reads up to `max` digits at q; returns the count and the value (saturating).
std::size_t read_digits(std::span<const std::uint8_t> bytes, std::size_t& q, std::size_t max,
                        std::uint32_t& value) {
  std::size_t n = 0;
  value = 0;
  while (q < bytes.size() && is_digit(bytes[q]) && n < max) {
    value = std::min<std::uint32_t>(value * 10 + (bytes[q] - '0'), 65535);
    ++q;
    ++n;
  }
  return n;
}

Step scan_osc(Scan& scan, std::size_t p) {
  const auto bytes = scan.bytes;
  const std::size_t end = scan.end();
  const std::size_t q = p + 2;
  // ESC ] or ESC ]8 at the very end may still become a link.
  if (q >= end || (bytes[q] == '8' && q + 1 >= end)) return stop(DirectScanCode::incomplete, p);
  const std::uint8_t selector = bytes[q];
  const bool separated = q + 1 < end && bytes[q + 1] == ';';
  const bool title = (selector == '0' || selector == '2') && separated;
  const bool link = selector == '8' && separated;
  if (!title && !link) return stop(DirectScanCode::string_sequence, p);

  const DirectToken token = tokenize_direct_sequence(bytes, p);
  if (token.kind == DirectToken::Kind::OscText || token.kind == DirectToken::Kind::OscHyperlink) {
    if (link) scan.flags.trace_seen = true;
    return go(token.next);
  }
  if (link) {
    // Cut off by the end with nothing that could have ended it: wait for the rest.
    bool open = true;
    for (std::size_t i = q + 2; i < end && open; ++i) {
      if (bytes[i] == kBel || (bytes[i] == kEsc && i + 1 != end)) open = false;
    }
    if (open) return stop(DirectScanCode::incomplete, p);
  }
  return stop(DirectScanCode::string_sequence, p);
}

Step scan_private_mode(const Scan& scan, std::size_t p) {
  const auto bytes = scan.bytes;
  std::size_t q = p + 3;
  const std::size_t digits_start = q;
  std::uint32_t value = 0;
  const std::size_t n = read_digits(bytes, q, 4, value);
  if (q >= scan.end()) {
    return begins_scan_mode(bytes.subspan(digits_start, n))
               ? stop(DirectScanCode::incomplete, p)
               : stop(DirectScanCode::unsupported_private, p + 2);
  }
  const std::uint8_t f = bytes[q];
  if (n == 0 || (f != 'h' && f != 'l') ||
      std::find(kScanModes.begin(), kScanModes.end(), value) == kScanModes.end()) {
    return stop(DirectScanCode::unsupported_private, q);
  }
  return go(q + 1);
}

// After "first ;" has been read with the second parameter's digits at q.
Step scan_two_params(Scan& scan, std::size_t p, std::size_t semicolon, std::uint32_t first) {
  const auto bytes = scan.bytes;
  const std::size_t end = scan.end();
  std::size_t q = semicolon + 1;
  std::uint32_t second = 0;
  const std::size_t second_digits = read_digits(bytes, q, 3, second);
  if (q >= end) return stop(DirectScanCode::incomplete, p);

  if (first == 38 || first == 48) {
    if (second_digits != 1 || second != 5 || bytes[q] != ';') {
      return stop(DirectScanCode::unsupported_sgr, q);
    }
    ++q;
    std::uint32_t index = 0;
    const std::size_t index_digits = read_digits(bytes, q, 3, index);
    if (q >= end) return stop(DirectScanCode::incomplete, p);
    if (index_digits == 0 || index > 255 || bytes[q] != 'm') {
      return stop(DirectScanCode::unsupported_sgr, q);
    }
    scan.flags.sgr_seen = scan.flags.trace_seen = true;
    return go(q + 1);
  }

  // Any further parameters of an SGR list.
  std::size_t r = q;
  while (r < end && (is_digit(bytes[r]) || bytes[r] == ';')) ++r;
  if (r >= end) return stop(DirectScanCode::incomplete, p);
  if (bytes[r] == 'm') {
    if (parse_sgr_list(bytes.data(), end, static_cast<std::uint16_t>(first), semicolon)) {
      scan.flags.sgr_seen = scan.flags.trace_seen = true;
      return go(r + 1);
    }
    if (r == q && second_digits > 0 &&
        ((first == 39 && second == 49) || (first == 49 && second == 39))) {
      scan.flags.sgr_seen = scan.flags.trace_seen = true;
      return go(r + 1);
    }
    return stop(DirectScanCode::unsupported_sgr, r);
  }
  if (r == q && (bytes[q] == 'H' || bytes[q] == 'f')) {
    scan.flags.cursor_position_seen = true;
    return go(q + 1);
  }
  if (r == q && bytes[q] == 'r') return go(q + 1);
  return stop(DirectScanCode::unsupported_sgr, r);
}

Step scan_csi(Scan& scan, std::size_t p) {
  const auto bytes = scan.bytes;
  const std::size_t end = scan.end();
  std::size_t q = p + 2;
  if (q >= end) return stop(DirectScanCode::incomplete, p);
  const std::uint8_t c = bytes[q];
  if (c == ';') {
    ++q;
    std::uint32_t ignored = 0;
    read_digits(bytes, q, 3, ignored);
    if (q >= end) return stop(DirectScanCode::incomplete, p);
    if (bytes[q] != 'H' && bytes[q] != 'f') return stop(DirectScanCode::unsupported_escape, q);
    scan.flags.cursor_position_seen = true;
    return go(q + 1);
  }
  if (c == '<' || c == '=' || c == '>') return stop(DirectScanCode::unsupported_private, q);
  if (c == '?') return scan_private_mode(scan, p);
  if (!is_digit(c)) {
    switch (c) {
      case 'A':
      case 'B':
      case 'C':
      case 'D':
      case 'G':
      case 'J':
      case 'K':
      case 'P':
      case 'X':
      case 'd':
      case 'r':
        return go(q + 1);
      case 'H':
      case 'f':
        scan.flags.cursor_position_seen = true;
        return go(q + 1);
      case 'm':
        scan.flags.sgr_seen = scan.flags.trace_seen = true;
        return go(q + 1);
      default:
        break;
    }
    if (c >= 0x20 && c <= 0x2F) return stop(DirectScanCode::unsupported_private, q);
    return stop(DirectScanCode::unsupported_escape, q);
  }

  std::uint32_t value = 0;
  read_digits(bytes, q, 3, value);
  if (q >= end) return stop(DirectScanCode::incomplete, p);
  const std::uint8_t f = bytes[q];
  switch (f) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'P':
    case 'X':
    case 'd':
    case 'r':
      return go(q + 1);
    case 'G':
      if (value == 1) scan.flags.trace_seen = true;
      return go(q + 1);
    case 'H':
    case 'f':
      scan.flags.cursor_position_seen = true;
      return go(q + 1);
    case 'J':
      return value <= 3 ? go(q + 1) : stop(DirectScanCode::unsupported_control, q);
    case 'K':
      if (value == 2) scan.flags.trace_seen = true;
      return value <= 2 ? go(q + 1) : stop(DirectScanCode::unsupported_control, q);
    case 'h':
    case 'l':
      return value == 4 || value == 20 ? go(q + 1) : stop(DirectScanCode::unsupported_control, q);
    case 'm':
      scan.flags.sgr_seen = scan.flags.trace_seen = true;
      return go(q + 1);
    case ' ':
      if (q + 1 >= end) return stop(DirectScanCode::incomplete, p);
      return bytes[q + 1] == 'q' ? go(q + 2) : stop(DirectScanCode::unsupported_escape, q + 1);
    case ':':
      return stop(DirectScanCode::unsupported_sgr, q);
    case ';':
      return scan_two_params(scan, p, q, value);
    default:
      break;
  }
  if (f >= 0x40 && f <= 0x7E) return stop(DirectScanCode::unsupported_control, q);
  return stop(DirectScanCode::unsupported_escape, q);
}

Step scan_escape(Scan& scan, std::size_t p) {
  const auto bytes = scan.bytes;
  const std::size_t end = scan.end();
  if (p + 1 >= end) return stop(DirectScanCode::incomplete, p);
  switch (bytes[p + 1]) {
    case '(':
    case ')':
      if (p + 2 >= end) return stop(DirectScanCode::incomplete, p);
      return bytes[p + 2] == '0' || bytes[p + 2] == 'B'
                 ? go(p + 3)
                 : stop(DirectScanCode::unsupported_escape, p + 2);
    case '=':
    case '>':
      return go(p + 2);
    case 'P':
    case 'X':
    case '^':
    case '_':
      return stop(DirectScanCode::string_sequence, p);
    case ']':
      return scan_osc(scan, p);
    case '[':
      return scan_csi(scan, p);
    default:
      return stop(DirectScanCode::unsupported_escape, p + 1);
  }
}

Step scan_utf8(std::span<const std::uint8_t> bytes, std::size_t p) {
  const std::size_t len = utf8_length(bytes[p]);
  if (len == 0) return stop(DirectScanCode::unprintable_text, p);
  if (bytes.size() - p < len && std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(p) + 1,
                                            bytes.end(), is_continuation)) {
    return stop(DirectScanCode::incomplete, p);
  }
  const auto decoded = decode_printable_char(bytes, p);
  return decoded ? go(decoded->second) : stop(DirectScanCode::unprintable_text, p);
}

void escape_sample_byte(std::string& out, std::uint8_t b) {
  switch (b) {
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\\':
    case '\'':
    case '"':
      out += '\\';
      out += static_cast<char>(b);
      return;
    default:
      break;
  }
  if (b >= 0x20 && b <= 0x7E) {
    out += static_cast<char>(b);
  } else {
    out += fmt::format("\\x{:02x}", b);
  }
}

}  // namespace

DirectScanOutcome prescan_direct_range(std::span<const std::uint8_t> bytes) {
  Scan scan{bytes, {}};
  std::size_t p = 0;
  while (p < bytes.size()) {
    const std::uint8_t b = bytes[p];
    if ((b >= 0x07 && b <= 0x0F) || (b >= 0x20 && b <= 0x7E)) {
      ++p;
      continue;
    }
    Step step;
    if (b >= 0x80) {
      step = scan_utf8(bytes, p);
    } else if (b == kEsc) {
      step = scan_escape(scan, p);
    } else {
      step = stop(DirectScanCode::unsupported_control, p);
    }
    if (step.outcome) return *step.outcome;
    p = step.next;
  }
  return DirectScanOutcome{DirectScanCode::approved, 0, scan.flags};
}

std::optional<DirectRunFlags> prescan_direct_tokens(std::span<const std::uint8_t> bytes) {
  using Kind = DirectToken::Kind;
  DirectRunFlags flags;
  std::size_t p = 0;
  while (p < bytes.size()) {
    const std::uint8_t b = bytes[p];
    if ((b >= 0x07 && b <= 0x0F) || (b >= 0x20 && b <= 0x7E)) {
      ++p;
      continue;
    }
    if (b >= 0x80) {
      const auto decoded = decode_printable_char(bytes, p);
      if (!decoded) return std::nullopt;
      p = decoded->second;
      continue;
    }
    if (b != kEsc) return std::nullopt;
    const DirectToken t = tokenize_direct_sequence(bytes, p);
    switch (t.kind) {
      case Kind::Unsupported:
        return std::nullopt;
      case Kind::SgrReset:
      case Kind::SgrOne:
      case Kind::SgrIndexedColour:
      case Kind::SgrDefaultColours:
      case Kind::SgrList:
        flags.sgr_seen = flags.trace_seen = true;
        break;
      case Kind::CursorPosition:
        flags.cursor_position_seen = true;
        break;
      case Kind::OscHyperlink:
        flags.trace_seen = true;
        break;
      case Kind::CursorColumn:
        if (t.number0 == 1) flags.trace_seen = true;
        break;
      case Kind::EraseInLine:
        if (t.number0 == 2) flags.trace_seen = true;
        break;
      default:
        break;
    }
    p = t.next;
  }
  return flags;
}

bool is_incomplete_supported_tail(std::span<const std::uint8_t> bytes, std::size_t offset,
                                  DirectScanCode code) {
  if (code != DirectScanCode::incomplete || offset >= bytes.size()) return false;
  const auto t = bytes.subspan(offset);
  const std::size_t n = t.size();

  if (t[0] != kEsc) {
    const std::size_t len = utf8_length(t[0]);
    return len > 0 && n < len && std::all_of(t.begin() + 1, t.end(), is_continuation);
  }
  if (n == 1) return true;
  const std::uint8_t c = t[1];
  if (c == '(' || c == ')') return n == 2;
  if (c == ']') {
    if (n == 2) return true;
    if (t[2] != '8') return false;
    if (n == 3) return true;
    if (t[3] != ';') return false;
    if (n > kMaxPendingLink) return false;
    for (std::size_t i = 4; i < n; ++i) {
      // CAN and SUB end the link for the parser: what follows must not wait behind it.
      if (t[i] == kBel || t[i] == kCan || t[i] == kSub) return false;
      if (t[i] == kEsc && i + 1 != n) return false;
    }
    return true;
  }
  if (c != '[') return false;
  if (n == 2) return true;

  std::size_t q = 2;
  if (t[2] == '?') {
    ++q;
    std::uint32_t ignored = 0;
    const std::size_t digits = read_digits(t, q, 5, ignored);
    return q == n && begins_scan_mode(t.subspan(3, digits));
  }

  std::uint32_t first = 0;
  const std::size_t first_digits = read_digits(t, q, 3, first);
  if (first_digits == 0) return false;
  if (q == n) return true;
  if (t[q] == ' ') return q + 1 == n;
  if (t[q] != ';') return false;
  const std::size_t after_semicolon = ++q;
  if (first == 38 || first == 48) {
    // ESC [38; then 5, 5; and up to three digits below 256.
    if (q == n) return true;
    if (t[q] != '5') return false;
    if (++q == n) return true;
    if (t[q] != ';') return false;
    ++q;
    std::uint32_t index = 0;
    const std::size_t index_digits = read_digits(t, q, 3, index);
    return q == n && (index_digits == 0 || index < 256);
  }
  if (first == 39 || first == 49) {
    const std::string_view rest(reinterpret_cast<const char*>(t.data()) + after_semicolon,
                                n - after_semicolon);
    if (first == 39 && (rest.empty() || rest == "4" || rest == "49")) return true;
    if (first == 49 && (rest.empty() || rest == "3" || rest == "39")) return true;
  }
  std::uint32_t second = 0;
  read_digits(t, q, 3, second);
  return q == n;
}

DirectScanCode record_fallback(FallbackTrace& trace, std::span<const std::uint8_t> bytes,
                               std::size_t offset, DirectScanCode reason, std::uint64_t span_length,
                               bool sample_wanted, bool persistent, bool span_only) {
  trace.fallbacks = sat_add(trace.fallbacks, 1);
  trace.fallback_bytes = sat_add(trace.fallback_bytes, span_length);
  if (persistent) {
    trace.persistent_fallbacks = sat_add(trace.persistent_fallbacks, 1);
    trace.persistent_fallback_bytes = sat_add(trace.persistent_fallback_bytes, span_length);
  }
  if (span_only) {
    trace.span_fallbacks = sat_add(trace.span_fallbacks, 1);
    trace.span_fallback_bytes = sat_add(trace.span_fallback_bytes, span_length);
  }
  if (sample_wanted && trace.sample_taken == 0 && !bytes.empty()) {
    const std::size_t o = std::min(offset, bytes.size() - 1);
    const std::size_t from = o > 16 ? o - 16 : 0;
    const std::size_t to = std::min(o + 17, bytes.size());
    std::string escaped;
    for (std::size_t i = from; i < to; ++i) escape_sample_byte(escaped, bytes[i]);
    trace.sample = fmt::format("offset={} range={}..{} bytes=\"{}\"", offset, from, to, escaped);
    trace.sample_taken = 1;
    trace.sample_offset = offset;
    trace.sample_length = to - from;
  }
  const auto index = static_cast<std::size_t>(reason);
  const std::size_t slot = index < trace.reason_counts.size()
                               ? index
                               : static_cast<std::size_t>(DirectScanCode::unsupported_escape);
  trace.reason_counts[slot] = sat_add(trace.reason_counts[slot], 1);
  return reason;
}

}  // namespace plax::terminal
