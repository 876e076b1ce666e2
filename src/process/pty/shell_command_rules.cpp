#include "process/pty/shell_command_rules.hpp"

#include <fmt/format.h>

#include "common/unicode_text.hpp"

namespace plax {

std::expected<ShellCommandWords, std::string> tokenize_terminal_shell_command(
    std::string_view command_line) {
  std::string_view line = text::trim_white_space(command_line);
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  size_t pos = 0;
  while (pos < line.size()) {
    // Invalid bytes are neither quotes nor white space: they stay in the token as they are.
    text::DecodedChar decoded = text::decode_utf8_at(line, pos);
    const size_t start = pos;
    pos += decoded.length;
    const char32_t c = decoded.valid ? decoded.code_point : 0xFFFD;
    if (c == U'"') {
      quoted = !quoted;
    } else if (!quoted && text::is_white_space(c)) {
      if (!current.empty()) tokens.push_back(std::exchange(current, {}));
    } else {
      current.append(line.substr(start, pos - start));
    }
  }
  if (quoted) {
    return std::unexpected(
        fmt::format("Unterminated quote in terminal shell command: {}", command_line));
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  if (tokens.empty()) return std::unexpected(std::string("Terminal shell command cannot be empty"));
  ShellCommandWords words{std::move(tokens.front()), {}};
  words.args.assign(std::make_move_iterator(tokens.begin() + 1),
                    std::make_move_iterator(tokens.end()));
  return words;
}

bool is_wsl_program(std::string_view program) {
  size_t cut = program.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? program : program.substr(cut + 1);
  return text::equals_ignore_ascii_case(name, "wsl.exe") ||
         text::equals_ignore_ascii_case(name, "wsl");
}

std::vector<std::string> shell_arguments(ShellProgramKind kind, std::string_view command_line) {
  std::string line(command_line);
  switch (kind) {
    case ShellProgramKind::Cmd:
      return {"/C", line};
    case ShellProgramKind::PowerShell:
      return {"-Command", line};
    case ShellProgramKind::Wsl:
      return {"--exec", "sh", "-lc", line};
    case ShellProgramKind::Bash:
    case ShellProgramKind::Other:
      break;
  }
  return {"-c", line};
}

std::pair<std::vector<std::string>, std::string> cmd_quoted_arguments(
    std::vector<std::string> leading, std::string_view flag, std::string_view command_line) {
  leading.emplace_back("/S");
  leading.emplace_back(flag);
  return {std::move(leading), fmt::format("\"{}\"", command_line)};
}

std::string simplified_path(const std::filesystem::path& path) {
  return strip_verbatim_prefix(text::utf8_lossy(path.native()));
}

}  // namespace plax
