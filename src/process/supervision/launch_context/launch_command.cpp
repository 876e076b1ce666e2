#include "process/supervision/launch_context/launch_command.hpp"

#include <variant>

#include "common/unicode_text.hpp"
#include "execution_profiles/wsl_path_mapping.hpp"

namespace plax {
namespace {

using Shell = ExecutionShellKind;

/// The arguments a shell of a local or Windows profile gets after the profile's own.
void append_shell_arguments(const ExecutionProfile& profile,
                            const std::optional<std::string>& command,
                            std::vector<std::string>& args) {
  const bool local = profile.environmentKind == ExecutionEnvironmentKind::Local;
  switch (profile.shellKind) {
    case Shell::PowerShell:
    case Shell::WindowsPowerShell:
      if (command) args.insert(args.end(), {"-Command", *command});
      return;
    case Shell::Cmd:
      if (command) args.insert(args.end(), {"/C", *command});
      return;
    case Shell::Bash:
    case Shell::Zsh:
    case Shell::Fish:
      if (local && command) {
        args.insert(args.end(), {"-i", "-l", "-c", *command});
      } else if (local && profile.args.empty()) {
        args.insert(args.end(), {"-i", "-l"});
      } else if (command) {
        args.insert(args.end(), {"-c", *command});
      }
      return;
    case Shell::GitBash:
    case Shell::Sh:
    case Shell::Custom:
      if (command) args.insert(args.end(), {"-c", *command});
      return;
  }
}

/// Slashes for backslashes, no trailing slash; a drive path in lower case.
std::string comparable_host_path(std::string_view text, bool lower_drive) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (lower_drive && out.size() >= 2 && out[1] == ':') out = text::ascii_lower(out);
  return out;
}

/// The Linux path of a folder inside the project, from the project's own Linux path.
std::optional<std::string> linux_path_within_project(const ProcessExecutionContext& context,
                                                     const std::string& linux_project,
                                                     std::string_view target) {
  const std::string project = comparable_host_path(context.project_folder, true);
  const std::string wanted = comparable_host_path(target, true);
  if (wanted == project) return linux_project;
  if (!wanted.starts_with(project + "/")) return std::nullopt;
  std::string result = linux_project;
  while (!result.empty() && result.back() == '/') result.pop_back();
  if (result.empty()) result = "/";
  // The remainder keeps the letter case the target has.
  const std::string original = comparable_host_path(target, false);
  std::string_view rest = std::string_view(original).substr(project.size() + 1);
  size_t start = 0;
  for (size_t at = 0; at <= rest.size(); ++at) {
    if (at != rest.size() && rest[at] != '/') continue;
    const std::string_view component = rest.substr(start, at - start);
    start = at + 1;
    if (component.empty() || component == "." || component == "..") continue;
    if (result != "/") result += '/';
    result += component;
  }
  return result;
}

std::expected<std::string, std::string> wsl_working_dir(const ProcessExecutionContext& context,
                                                        const LaunchTarget& target) {
  const auto* project_linux = std::get_if<WslPath>(&context.working_location);
  if (!target.working_dir) {
    if (project_linux) return project_linux->path;
    return std::unexpected(std::string("resolved target cwd is not a WSL path"));
  }
  const std::string text = target.working_dir->string();
  auto direct = resolve_wsl_project_path(context.profile.envKey, text);
  if (direct) return direct->linux_path;
  if (project_linux) {
    if (auto within = linux_path_within_project(context, project_linux->path, text)) {
      return *within;
    }
  }
  return std::unexpected(direct.error().display());
}

}  // namespace

std::expected<LaunchCommand, ExecutionProfileError> build_launch_command(
    const ProcessExecutionContext& context, const LaunchTarget& target) {
  const ExecutionProfile& profile = context.profile;
  LaunchCommand launch{profile.command, profile.args, std::nullopt};
  if (profile.environmentKind != ExecutionEnvironmentKind::Wsl) {
    append_shell_arguments(profile, target.command, launch.args);
    launch.working_dir = target.working_dir.value_or(std::filesystem::path(context.project_folder));
    return launch;
  }
  auto folder = wsl_working_dir(context, target);
  if (!folder) {
    return std::unexpected(
        ExecutionProfileError::invalid_project_path(profile.envKey, folder.error()));
  }
  launch.args.insert(launch.args.end(), {"--cd", *folder});
  if (target.command) {
    launch.args.insert(
        launch.args.end(),
        {"--exec", "sh", "-lc", std::string(kWslPathWrapperScript), "plax-wsl", *target.command});
  }
  return launch;
}

}  // namespace plax
