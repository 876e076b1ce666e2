#include "commands/message_shape.hpp"

#include "common/unicode_text.hpp"

namespace plax::commands {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool matches_message_shape(std::string_view text, std::string_view shape) {
  if (shape.empty()) return text.empty();
  if (shape.starts_with("{*}")) {
    const std::string_view rest = shape.substr(3);
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      if (matches_message_shape(text.substr(skip), rest)) return true;
    }
    return false;
  }
  if (shape.starts_with("{i}") || shape.starts_with("{u}")) {
    size_t pos = 0;
    if (shape[1] == 'i' && !text.empty() && text[0] == '-') pos = 1;
    const size_t digits_start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == digits_start) return false;
    // Digits run as far as they go: a number is never split.
    return matches_message_shape(text.substr(pos), shape.substr(3));
  }
  // A literal stretch up to the next placeholder is compared in one loop.
  size_t literal = 0;
  while (literal < shape.size() && shape[literal] != '{') ++literal;
  if (literal == 0) literal = 1;
  if (text.size() < literal) return false;
  if (!text::equals_ignore_ascii_case(text.substr(0, literal), shape.substr(0, literal))) {
    return false;
  }
  return matches_message_shape(text.substr(literal), shape.substr(literal));
}

}  // namespace plax::commands
