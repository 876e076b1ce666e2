#include "notification/osc_text.hpp"

#include "common/unicode_text.hpp"

namespace plax::notification {

namespace {

/// Length of the UTF-8 character a lead byte starts, 0 for a byte that starts none.
std::size_t utf8_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

}  // namespace

std::string_view trim_partial_utf8(std::string_view bytes) noexcept {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if (is_continuation(b)) continue;
    const std::size_t want = utf8_length(b);
    if (want > back) bytes.remove_suffix(back);
    break;
  }
  return bytes;
}

std::string clean_osc_text(std::string_view payload, bool truncated) {
  if (truncated) payload = trim_partial_utf8(payload);
  std::string out;
  out.reserve(payload.size());
  std::size_t pos = 0;
  while (pos < payload.size()) {
    const text::DecodedChar c = text::decode_utf8_at(payload, pos);
    const bool control = c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F);
    if (!control) text::append_utf8(out, c.code_point);
    pos += c.length;
  }
  return out;
}

bool append_bounded(std::string& out, std::string_view text, std::size_t limit) {
  if (out.size() >= limit) return text.empty();
  const std::size_t room = limit - out.size();
  if (text.size() <= room) {
    out.append(text);
    return true;
  }
  out.append(trim_partial_utf8(text.substr(0, room)));
  return false;
}

}  // namespace plax::notification
