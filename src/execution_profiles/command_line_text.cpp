#include "execution_profiles/command_line_text.hpp"

#include "common/unicode_text.hpp"
#include "shell_env/shell_environment.hpp"

namespace plax {
namespace {

bool contains_white_space(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    text::DecodedChar decoded = text::decode_utf8_at(text, pos);
    if (decoded.valid && text::is_white_space(decoded.code_point)) return true;
    pos += decoded.length;
  }
  return false;
}

}  // namespace

std::string login_shell() {
  ShellEnvironmentSnapshot snapshot = shell_environment_snapshot(false);
  if (auto shell = snapshot.env.find("SHELL");
      shell != snapshot.env.end() && !text::is_blank(shell->second)) {
    return shell->second;
  }
  return "/bin/sh";
}

std::string quote_command_argument(std::string_view word) {
  if (word.empty()) return "\"\"";
  if (!contains_white_space(word) && word.find('"') == std::string_view::npos) {
    return std::string(word);
  }
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string join_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string out = quote_command_argument(program);
  for (const auto& arg : args) {
    out.push_back(' ');
    out += quote_command_argument(arg);
  }
  return out;
}

std::string quote_path_if_spaced(const std::filesystem::path& path) {
  std::string text = text::utf8_lossy(path.native());
  if (text.find(' ') == std::string::npos) return text;
  return "\"" + text + "\"";
}

std::optional<std::string> first_command_token(std::string_view command_line) {
  std::string_view line = text::trim_white_space(command_line);
  std::string token;
  bool quoted = false;
  size_t pos = 0;
  while (pos < line.size()) {
    char c = line[pos];
    if (c == '"' && pos == 0) {
      quoted = true;
      ++pos;
      continue;
    }
    if (c == '"' && quoted) break;
    text::DecodedChar decoded = text::decode_utf8_at(line, pos);
    if (!quoted && decoded.valid && text::is_white_space(decoded.code_point)) break;
    token.append(line.substr(pos, decoded.length));
    pos += decoded.length;
  }
  std::string_view trimmed = text::trim_white_space(token);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

CommandLineWords split_command_line_args(std::string_view command_line) {
  std::string_view line = text::trim_white_space(command_line);
  if (line.empty()) return {};
  std::vector<std::string> tokens;
  std::string current;
  bool in_quotes = false;
  size_t pos = 0;
  while (pos < line.size()) {
    char c = line[pos];
    if (c == '"') {
      in_quotes = !in_quotes;
      ++pos;
      continue;
    }
    if (c == '\\' && in_quotes && pos + 1 < line.size() && line[pos + 1] == '"') {
      current.push_back('"');
      pos += 2;
      continue;
    }
    text::DecodedChar decoded = text::decode_utf8_at(line, pos);
    if (!in_quotes && decoded.valid && text::is_white_space(decoded.code_point)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current.append(line.substr(pos, decoded.length));
    }
    pos += decoded.length;
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  if (tokens.empty()) return CommandLineWords{std::string(line), {}};
  CommandLineWords words;
  words.program = std::move(tokens.front());
  words.args.assign(std::make_move_iterator(tokens.begin() + 1),
                    std::make_move_iterator(tokens.end()));
  return words;
}

std::string program_file_name(std::string_view program) {
  std::string_view name = text::trim_white_space(program);
  while (name.starts_with('"')) name.remove_prefix(1);
  while (name.ends_with('"')) name.remove_suffix(1);
  if (size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name = name.substr(slash + 1);
  }
  return text::ascii_lower(name);
}

ExecutionShellKind shell_kind_of_program(std::string_view program) {
  const std::string name = program_file_name(program);
  if (name == "pwsh" || name == "pwsh.exe") return ExecutionShellKind::PowerShell;
  if (name == "powershell" || name == "powershell.exe") {
    return ExecutionShellKind::WindowsPowerShell;
  }
  if (name == "cmd" || name == "cmd.exe") return ExecutionShellKind::Cmd;
  if (name == "bash" || name == "bash.exe") return ExecutionShellKind::Bash;
  if (name == "zsh") return ExecutionShellKind::Zsh;
  if (name == "fish") return ExecutionShellKind::Fish;
  if (name == "sh" || name == "sh.exe") return ExecutionShellKind::Sh;
  return ExecutionShellKind::Custom;
}

}  // namespace plax
