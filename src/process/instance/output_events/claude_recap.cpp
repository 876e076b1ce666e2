#include "process/instance/output_events/claude_recap.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "common/unicode_text.hpp"

namespace plax {
namespace {

constexpr std::string_view kRecapStart = "recap:";
constexpr std::string_view kRecapEnd = "(disable recaps in /config)";

/// Where `needle` next appears in `text` at or after `from`, in any ASCII case.
std::size_t find_ignoring_ascii_case(std::string_view text, std::string_view needle,
                                     std::size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (text::equals_ignore_ascii_case(text.substr(at, needle.size()), needle)) return at;
  }
  return std::string_view::npos;
}

bool is_letter_or_digit(char32_t c) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) ||
         (category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO);
}

/// The recap's words joined by single spaces, cut when too long; nothing without a letter
/// or digit.
std::optional<std::string> clean_recap(std::string_view raw) {
  std::string collapsed;
  std::size_t characters = 0;
  std::size_t cut_at = std::string::npos;
  bool pending_space = false;
  bool meaningful = false;
  for (std::size_t pos = 0; pos < raw.size();) {
    const text::DecodedChar decoded = text::decode_utf8_at(raw, pos);
    const std::string_view bytes = raw.substr(pos, decoded.length);
    pos += decoded.length;
    if (text::is_white_space(decoded.code_point)) {
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) {
      collapsed += ' ';
      if (++characters == kRecapCutCharacters) cut_at = collapsed.size();
      pending_space = false;
    }
    meaningful = meaningful || is_letter_or_digit(decoded.code_point);
    collapsed += bytes;
    if (++characters == kRecapCutCharacters) cut_at = collapsed.size();
  }
  if (!meaningful) return std::nullopt;
  if (characters > kRecapMaxCharacters) {
    collapsed.resize(cut_at);
    collapsed += "...";
  }
  return collapsed;
}

}  // namespace

std::optional<std::string> extract_claude_recap(std::string_view text) {
  std::optional<std::string> last;
  std::size_t at = find_ignoring_ascii_case(text, kRecapStart, 0);
  while (at != std::string_view::npos) {
    const std::size_t body = at + kRecapStart.size();
    const std::size_t end = find_ignoring_ascii_case(text, kRecapEnd, body);
    if (end == std::string_view::npos) break;
    if (auto recap = clean_recap(text.substr(body, end - body))) last = std::move(recap);
    at = find_ignoring_ascii_case(text, kRecapStart, body);
  }
  return last;
}

}  // namespace plax
