#include "ops/runtime/control/input_provenance.hpp"

#include <fmt/format.h>
#include <unicode/ustring.h>

#include <array>
#include <vector>

#include "common/control_bytes.hpp"
#include "common/unicode_text.hpp"

namespace plax {

namespace {

constexpr size_t kMaxWordLetters = 8;
constexpr size_t kMaxWords = 4;
constexpr size_t kLabelBytes = 64;
constexpr char32_t kFullWidthBracket = 0xFF3B;

bool is_label_separator(char32_t c) {
  switch (c) {
    case 0x200B:
    case 0x200C:
    case 0x200D:
    case 0x2060:
    case 0xFEFF:
      return true;
    default:
      return text::is_white_space(c);
  }
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Full-width forms to ASCII, the ideographic space to a space.
char32_t fold_width(char32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFEE0;
  if (c == 0x3000) return U' ';
  return c;
}

// The full Unicode lower-case mapping of one character, which may be several characters.
std::vector<char32_t> lower_case(char32_t c) {
  if (c < 0x80) return {c >= 'A' && c <= 'Z' ? c + 32 : c};
  std::array<UChar32, 1> source = {static_cast<UChar32>(c)};
  std::array<UChar, 2> utf16{};
  int32_t utf16_length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF32(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_length, source.data(), 1,
                 &status);
  if (U_FAILURE(status)) return {c};
  std::array<UChar, 8> lowered{};
  const int32_t lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                              utf16.data(), utf16_length, "", &status);
  if (U_FAILURE(status)) return {c};
  std::array<UChar32, 8> result{};
  int32_t result_length = 0;
  u_strToUTF32(result.data(), static_cast<int32_t>(result.size()), &result_length, lowered.data(),
               lowered_length, &status);
  if (U_FAILURE(status)) return {c};
  return {result.begin(), result.begin() + result_length};
}

// The words of a label that starts at `pos`, right after its opening bracket.
std::vector<std::string> label_words(std::string_view input, size_t pos) {
  std::vector<std::string> words;
  std::string word;
  // False once a word is complete that settles the question, or the scan must end.
  auto finish_word = [&]() {
    if (word.empty()) return true;
    words.push_back(std::exchange(word, {}));
    return words.size() < kMaxWords && words.front() == "plax";
  };
  while (pos < input.size()) {
    const auto decoded = text::decode_utf8_at(input, pos);
    pos += decoded.length;
    for (char32_t c : lower_case(fold_width(decoded.code_point))) {
      if (is_label_separator(c)) {
        if (!finish_word()) return words;
      } else if (is_ascii_letter(c)) {
        if (word.size() == kMaxWordLetters) {
          finish_word();
          return words;
        }
        word.push_back(static_cast<char>(c));
      } else {
        finish_word();
        return words;
      }
    }
  }
  finish_word();
  return words;
}

bool is_reserved_label(const std::vector<std::string>& words) {
  auto word = [&](size_t i) -> std::string_view { return i < words.size() ? words[i] : ""; };
  if (word(0) != "plax") return false;
  if ((word(1) == "mcp" || word(1) == "app" || word(1) == "routine") &&
      word(2).starts_with("input")) {
    return true;
  }
  return word(1) == "http" && word(2) == "api" && word(3).starts_with("input");
}

std::string provenance_label(std::string_view actor_id) {
  if (actor_id.empty()) return "unknown";
  std::string label(actor_id.substr(0, kLabelBytes));
  for (char& c : label) {
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!kept) c = '_';
  }
  return label;
}

std::string provenance_header(const InputRequestFacts& request) {
  const std::string label = provenance_label(request.actor_id);
  switch (request.surface) {
    case McpInputSurface::Mcp:
      if (request.actor_process_id) {
        return fmt::format("Plax MCP input from {} (process #{})", label,
                           *request.actor_process_id);
      }
      return fmt::format("Plax MCP input from {}", label);
    case McpInputSurface::Http:
      return fmt::format("Plax HTTP API input from {} (unverified)", label);
    case McpInputSurface::Routine:
      return fmt::format("Plax routine input from {} (unverified)", label);
    default:
      return fmt::format("Plax app input from {} (unverified)", label);
  }
}

}  // namespace

std::string detect_reserved_input_label(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  size_t pos = 0;
  while (pos < input.size()) {
    const auto decoded = text::decode_utf8_at(input, pos);
    const bool bracket = (decoded.code_point == U'[' || decoded.code_point == kFullWidthBracket) &&
                         decoded.valid &&
                         !(pos > 0 && static_cast<uint8_t>(input[pos - 1]) == kEsc);
    result.append(input.substr(pos, decoded.length));
    pos += decoded.length;
    if (bracket && is_reserved_label(label_words(input, pos))) result.append("quoted ");
  }
  return result;
}

std::string frame_agent_message(std::string_view text, McpInputKind input_kind,
                                const InputRequestFacts& request, int64_t target_process_id) {
  const bool unframed = input_kind == McpInputKind::Interaction || text.empty() ||
                        text::trim_white_space_start(text).starts_with('/');
  if (unframed) {
    if (request.actor_process_id == target_process_id) return std::string(text);
    return detect_reserved_input_label(text);
  }
  return fmt::format("[{}] {}", provenance_header(request), detect_reserved_input_label(text));
}

}  // namespace plax
