#include "platform/shell_program.hpp"

#include <algorithm>

namespace plax {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

/// The last path component, ignoring trailing separators; nothing for "..", "." or a bare root.
std::string_view last_component(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !is_separator(path[start - 1])) --start;
  std::string_view name = path.substr(start, end - start);
  if (name == "." || name == "..") return {};
  // "C:" alone is a drive prefix, not a file name.
  if (start == 0 && name.size() == 2 && name[1] == ':') return {};
  return name;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

ShellProgramKind classify_shell_program(std::string_view program) {
  std::string_view name = last_component(program);
  if (name.empty()) name = program;
  std::string lower = ascii_lower(name);
  if (lower == "cmd" || lower == "cmd.exe") return ShellProgramKind::Cmd;
  if (lower == "pwsh" || lower == "pwsh.exe" || lower == "powershell" ||
      lower == "powershell.exe") {
    return ShellProgramKind::PowerShell;
  }
  if (lower == "bash" || lower == "bash.exe") return ShellProgramKind::Bash;
  if (lower == "wsl" || lower == "wsl.exe") return ShellProgramKind::Wsl;
  return ShellProgramKind::Other;
}

std::string strip_verbatim_prefix(std::string_view path) {
  if (path.size() >= 8 && path.starts_with("\\\\?\\UNC\\")) {
    return "\\\\" + std::string(path.substr(8));
  }
  if (path.size() >= 7 && path.starts_with("\\\\?\\") && is_ascii_letter(path[4]) &&
      path[5] == ':' && is_separator(path[6])) {
    return std::string(path.substr(4));
  }
  return std::string(path);
}

}  // namespace plax
