#include "process/pty/input_admission/terminal_control_strip.hpp"

#include <optional>
#include <vector>

#include "common/control_bytes.hpp"
#include "common/unicode_text.hpp"

namespace plax {
namespace {

constexpr char32_t kStringTerminator = 0x9C;
constexpr char32_t kCsi = 0x9B;
constexpr size_t kMaxSequenceParameters = 64;

bool stays(char32_t c) {
  return c == kHt || c == kLf || c == kCr || (c >= 0x20 && (c < 0x7F || c > 0x9F));
}

bool is_c1_string_introducer(char32_t c) {
  return c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F;
}

bool is_printable(char32_t c) { return c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F); }

/// The end of a control string whose body starts at `i`: past its terminator, or
/// nothing when no terminator follows the printable body.
std::optional<size_t> string_end(const std::vector<char32_t>& cps, size_t i) {
  while (i < cps.size()) {
    const char32_t c = cps[i];
    if (c == kBel || c == kStringTerminator) return i + 1;
    if (c == kEsc) {
      if (i + 1 < cps.size() && cps[i + 1] == U'\\') return i + 2;
      return std::nullopt;
    }
    if (!is_printable(c)) return std::nullopt;
    ++i;
  }
  return std::nullopt;
}

/// The end of a CSI sequence whose parameters start at `i`; `introducer_end` when no
/// final character follows.
size_t csi_end(const std::vector<char32_t>& cps, size_t i, size_t introducer_end) {
  size_t count = 0;
  while (i < cps.size() && cps[i] >= 0x20 && cps[i] <= 0x3F && count < kMaxSequenceParameters) {
    ++i;
    ++count;
  }
  if (i < cps.size() && cps[i] >= 0x40 && cps[i] <= 0x7E) return i + 1;
  return introducer_end;
}

/// The end of the control unit that starts at `i`.
size_t unit_end(const std::vector<char32_t>& cps, size_t i) {
  const char32_t c = cps[i];
  if (is_c1_string_introducer(c)) return string_end(cps, i + 1).value_or(i + 1);
  if (c == kCsi) return csi_end(cps, i + 1, i + 1);
  if (c != kEsc || i + 1 >= cps.size()) return i + 1;
  const char32_t next = cps[i + 1];
  if (next == U'P' || next == U'X' || next == U']' || next == U'^' || next == U'_') {
    return string_end(cps, i + 2).value_or(i + 2);
  }
  if (next == U'[') return csi_end(cps, i + 2, i + 2);
  if (next >= 33 && next <= 47) {
    size_t j = i + 2;
    while (j < cps.size() && cps[j] >= 32 && cps[j] <= 47) ++j;
    if (j < cps.size() && cps[j] >= 48 && cps[j] <= 126) return j + 1;
    return j;
  }
  if (next >= 48 && next <= 126) return i + 2;
  return i + 1;
}

}  // namespace

StrippedText strip_terminal_control_codes(std::string_view text) {
  std::vector<char32_t> cps;
  bool all_stay = true;
  for (size_t pos = 0; pos < text.size();) {
    const text::DecodedChar decoded = text::decode_utf8_at(text, pos);
    cps.push_back(decoded.code_point);
    all_stay = all_stay && stays(decoded.code_point);
    pos += decoded.length;
  }
  if (all_stay) return {std::string(text), 0};

  StrippedText out;
  for (size_t i = 0; i < cps.size();) {
    if (stays(cps[i])) {
      text::append_utf8(out.text, cps[i]);
      ++i;
      continue;
    }
    i = unit_end(cps, i);
    ++out.removed;
  }
  return out;
}

StrippedText replace_invalid_utf8(std::string_view text) {
  if (text::is_valid_utf8(text)) return {std::string(text), 0};
  size_t invalid = 0;
  for (size_t pos = 0; pos < text.size();) {
    const text::DecodedChar decoded = text::decode_utf8_at(text, pos);
    if (!decoded.valid) ++invalid;
    pos += decoded.length;
  }
  return {text::utf8_lossy(text), invalid};
}

}  // namespace plax
