#include "execution_profiles/program_path_resolution.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "blocking_command/blocking_command.hpp"
#include "common/unicode_text.hpp"
#include "execution_profiles/program_discovery.hpp"
#include "execution_profiles/shell_command.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> find_ignoring_case(const EnvironmentMap& env, std::string_view name) {
  if (auto exact = env.find(std::string(name)); exact != env.end()) return exact->second;
  for (const auto& [key, value] : env) {
    if (text::equals_ignore_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

bool last_component_has_extension(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last == "..") return false;
  size_t dot = last.rfind('.');
  return dot != std::string_view::npos && dot > 0;
}

std::string with_extension(std::string_view name, std::string_view extension) {
  while (extension.starts_with('.')) extension.remove_prefix(1);
  return std::string(name) + "." + std::string(extension);
}

std::optional<std::string> ask_powershell(std::string_view name, const EnvironmentMap& env) {
  const std::string script =
      "$cmd = Get-Command -CommandType Application -Name " + quote_powershell_literal(name) +
      " -ErrorAction SilentlyContinue | Select-Object -First 1 -ExpandProperty Source; if ($cmd) "
      "{ [Console]::Out.WriteLine($cmd) }";
  for (const char* program : {"pwsh.exe", "powershell.exe"}) {
    PreparedCommand command;
    command.program = program;
    command.args = {"-NoLogo", "-NonInteractive", "-Command", script};
    command.env.assign(env.begin(), env.end());
    command.stdin_mode = platform::StdioMode::Null;
    command.stdout_mode = platform::StdioMode::Pipe;
    command.stderr_mode = platform::StdioMode::Null;
    BlockingCommandResult result = spawn_blocking_command(command, 8);
    const CommandOutput* output = result.output();
    if (output == nullptr) continue;
    std::string decoded = text::utf8_lossy(output->stdout);
    size_t start = 0;
    while (start <= decoded.size()) {
      size_t end = decoded.find('\n', start);
      if (end == std::string::npos) end = decoded.size();
      std::string_view line = std::string_view(decoded).substr(start, end - start);
      start = end + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = text::trim_white_space(line);
      if (line.empty()) continue;
      std::error_code error;
      if (fs::exists(fs::path(line), error)) return std::string(line);
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> program_extensions(const EnvironmentMap& env) {
  std::vector<std::string> extensions;
  auto add = [&](std::string_view item) {
    item = text::trim_white_space(item);
    if (item.empty()) return;
    std::string lower = text::ascii_lower(item);
    if (!lower.starts_with('.')) lower.insert(lower.begin(), '.');
    if (std::find(extensions.begin(), extensions.end(), lower) == extensions.end()) {
      extensions.push_back(std::move(lower));
    }
  };
  for (std::string_view item : {".EXE", ".CMD", ".BAT", ".PS1"}) add(item);
  std::string value = find_ignoring_case(env, "PATHEXT").value_or("");
  if (text::is_blank(value)) value = ".EXE;.CMD;.BAT;.PS1";
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    add(std::string_view(value).substr(start, end - start));
    start = end + 1;
  }
  return extensions;
}

std::string resolve_program_path(std::string_view name, const EnvironmentMap& env) {
  const auto extensions = program_extensions(env);
  if (name.find_first_of("/\\") != std::string_view::npos) {
    if (last_component_has_extension(name)) return std::string(name);
    for (const auto& extension : extensions) {
      std::string candidate = with_extension(name, extension);
      if (is_executable_file(candidate)) return candidate;
    }
    return std::string(name);
  }
  if (auto path = find_ignoring_case(env, "PATH")) {
    for (const auto& folder : search_path_folders(*path)) {
      fs::path joined = folder / std::string(name);
      std::vector<std::string> candidates{joined.native()};
      if (!last_component_has_extension(name)) {
        for (const auto& extension : extensions) {
          candidates.push_back(with_extension(joined.native(), extension));
        }
      }
      for (const auto& candidate : candidates) {
        if (is_executable_file(candidate)) return candidate;
      }
    }
  }
  if (auto found = ask_powershell(name, env)) return *found;
  return std::string(name);
}

std::optional<fs::path> command_home_dir() {
  if (const char* home = std::getenv("HOME")) {
    fs::path folder(home);
    std::error_code error;
    if (folder.is_absolute() && fs::is_directory(folder, error)) return folder;
  }
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
      result != nullptr && entry.pw_dir != nullptr && entry.pw_dir[0] != '\0') {
    return fs::path(entry.pw_dir);
  }
  return std::nullopt;
}

}  // namespace plax
