#include "execution_profiles/shell_command.hpp"

#include <algorithm>

#include "execution_profiles/command_line_words.hpp"
#include "platform/shell_program.hpp"

namespace plax {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_posix_safe(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}

bool is_windows_safe(char c) { return is_posix_safe(c) || c == '\\'; }

template <typename Safe>
bool all_safe(std::string_view word, Safe safe) {
  return !word.empty() && std::all_of(word.begin(), word.end(), safe);
}

std::string wrap_doubling(std::string_view word, char quote) {
  std::string out(1, quote);
  for (char c : word) {
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

template <typename Quote>
std::string join_quoted(std::string_view program, const std::vector<std::string>& args,
                        Quote quote) {
  std::string out = quote(program);
  for (const auto& arg : args) {
    out.push_back(' ');
    out += quote(arg);
  }
  return out;
}

}  // namespace

std::string quote_posix_word(std::string_view word) {
  if (all_safe(word, is_posix_safe)) return std::string(word);
  if (word.empty()) return "''";
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string join_posix_words(std::string_view program, const std::vector<std::string>& args) {
  return join_quoted(program, args, quote_posix_word);
}

std::string quote_powershell_literal(std::string_view word) {
  if (all_safe(word, is_windows_safe)) return std::string(word);
  return wrap_doubling(word, '\'');
}

std::string quote_cmd_argument(std::string_view word) {
  if (all_safe(word, is_windows_safe)) return std::string(word);
  return wrap_doubling(word, '"');
}

std::expected<ShellInvocation, std::string> build_shell_command(
    std::string_view shell_command_line, std::string_view program,
    const std::vector<std::string>& args) {
  auto words = split_command_line(shell_command_line, true);
  if (!words) {
    return std::unexpected("Failed to parse shell command: " + std::string(shell_command_line));
  }
  ShellInvocation invocation;
  invocation.program = std::move(words->program);
  invocation.args = std::move(words->args);

  switch (classify_shell_program(invocation.program)) {
    case ShellProgramKind::Cmd:
      invocation.args.emplace_back("/C");
      invocation.raw_tail = join_quoted(program, args, quote_cmd_argument);
      break;
    case ShellProgramKind::PowerShell:
      invocation.args.emplace_back("-Command");
      invocation.args.push_back("& " + join_quoted(program, args, quote_powershell_literal));
      break;
    case ShellProgramKind::Wsl:
      invocation.args.insert(invocation.args.end(), {"--exec", "sh", "-lc"});
      invocation.args.push_back(join_posix_words(program, args));
      break;
    case ShellProgramKind::Bash:
    case ShellProgramKind::Other:
      invocation.args.emplace_back("-c");
      invocation.args.push_back(join_posix_words(program, args));
      break;
  }
  return invocation;
}

}  // namespace plax
