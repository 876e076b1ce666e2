#include "process/instance/command_program_label.hpp"

#include <optional>

#include "common/unicode_text.hpp"
#include "execution_profiles/command_line_words.hpp"

namespace plax {
namespace {

std::optional<std::string> first_shell_word(std::string_view command) {
  // A comment can only begin the first word itself: then the line holds no word.
  const size_t start = command.find_first_not_of(" \t\n");
  if (start == std::string_view::npos || command[start] == '#') return std::nullopt;
  auto words = split_command_line(command, false);
  if (!words || words->program.empty()) return std::nullopt;
  return words->program;
}

std::string_view first_token(std::string_view command) {
  const std::string_view trimmed = text::trim_white_space_start(command);
  size_t pos = 0;
  while (pos < trimmed.size()) {
    const text::DecodedChar decoded = text::decode_utf8_at(trimmed, pos);
    if (text::is_white_space(decoded.code_point)) break;
    pos += decoded.length;
  }
  return trimmed.substr(0, pos);
}

std::string_view last_path_piece(std::string_view word) {
  while (!word.empty()) {
    const size_t cut = word.find_last_of("/\\");
    if (cut == std::string_view::npos) return word;
    if (cut + 1 < word.size()) return word.substr(cut + 1);
    word = word.substr(0, cut);
  }
  return word;
}

}  // namespace

std::string command_program_label(std::string_view command) {
  const std::optional<std::string> word = first_shell_word(command);
  const std::string_view piece =
      last_path_piece(word ? std::string_view(*word) : first_token(command));
  return piece.empty() ? std::string("<unknown>") : std::string(piece);
}

}  // namespace plax
