#include "ops/process_ops/spawn_arguments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace plax {
namespace {

bool is_plain_shell_character(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kPlain = "_@%+=:,./-";
  return kPlain.find(c) != std::string_view::npos;
}

// The UTF-8 forms of the line breaks beyond the ASCII ones: NEL, LINE SEPARATOR and
// PARAGRAPH SEPARATOR.
constexpr std::array<std::string_view, 3> kUnicodeLineBreaks = {"\xC2\x85", "\xE2\x80\xA8",
                                                                "\xE2\x80\xA9"};

bool holds_line_break(std::string_view word) {
  if (word.find_first_of("\n\r\v\f") != std::string_view::npos) return true;
  return std::ranges::any_of(kUnicodeLineBreaks, [&](std::string_view line_break) {
    return word.find(line_break) != std::string_view::npos;
  });
}

}  // namespace

std::string quote_spawn_argument(std::string_view word) {
  if (!word.empty() && std::ranges::all_of(word, is_plain_shell_character)) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // Close the quotes, add one escaped quote, open them again.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::expected<void, ProcessOperationError> check_spawn_arguments(
    std::span<const std::string> extra_args) {
  for (size_t index = 0; index < extra_args.size(); ++index) {
    const std::string& word = extra_args[index];
    if (word.find('\0') != std::string::npos) {
      return std::unexpected(ProcessOperationError::operation_message(
          fmt::format("extra_args[{}] contains a NUL character", index)));
    }
    if (holds_line_break(word)) {
      return std::unexpected(ProcessOperationError::operation_message(
          fmt::format("extra_args[{}] contains a line break", index)));
    }
  }
  return {};
}

std::string append_spawn_arguments(std::string command_line,
                                   std::span<const std::string> extra_args) {
  for (const std::string& word : extra_args) {
    if (!command_line.empty()) command_line.push_back(' ');
    command_line += quote_spawn_argument(word);
  }
  return command_line;
}

}  // namespace plax
