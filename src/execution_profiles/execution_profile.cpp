#include "execution_profiles/execution_profile.hpp"

namespace plax {

std::string_view to_text(ExecutionEnvironmentKind kind) {
  switch (kind) {
    case ExecutionEnvironmentKind::Local:
      return "local";
    case ExecutionEnvironmentKind::Windows:
      return "windows";
    case ExecutionEnvironmentKind::Wsl:
      return "wsl";
  }
  return "local";
}

std::string_view to_text(ExecutionShellKind kind) {
  switch (kind) {
    case ExecutionShellKind::PowerShell:
      return "powershell";
    case ExecutionShellKind::WindowsPowerShell:
      return "windows-powershell";
    case ExecutionShellKind::Cmd:
      return "cmd";
    case ExecutionShellKind::GitBash:
      return "git-bash";
    case ExecutionShellKind::Bash:
      return "bash";
    case ExecutionShellKind::Zsh:
      return "zsh";
    case ExecutionShellKind::Fish:
      return "fish";
    case ExecutionShellKind::Sh:
      return "sh";
    case ExecutionShellKind::Custom:
      return "custom";
  }
  return "custom";
}

std::string_view to_text(ExecutionProfileSource source) {
  switch (source) {
    case ExecutionProfileSource::System:
      return "system";
    case ExecutionProfileSource::Detected:
      return "detected";
    case ExecutionProfileSource::Custom:
      return "custom";
    case ExecutionProfileSource::Legacy:
      return "legacy";
  }
  return "system";
}

nlohmann::ordered_json to_json(const ExecutionProfile& profile) {
  nlohmann::ordered_json json;
  json["id"] = profile.id;
  json["name"] = profile.name;
  json["envKey"] = profile.envKey;
  json["environmentKind"] = to_text(profile.environmentKind);
  json["shellKind"] = to_text(profile.shellKind);
  json["command"] = profile.command;
  json["args"] = profile.args;
  json["source"] = to_text(profile.source);
  json["available"] = profile.available;
  json["visible"] = profile.visible;
  json["isDefault"] = profile.isDefault;
  json["wslDistro"] = profile.wslDistro ? nlohmann::ordered_json(*profile.wslDistro) : nullptr;
  return json;
}

nlohmann::ordered_json to_json(const TerminalShellProfile& profile) {
  nlohmann::ordered_json json;
  json["id"] = profile.id;
  json["name"] = profile.name;
  json["command"] = profile.command;
  json["source"] = profile.source;
  json["available"] = profile.available;
  json["isDefault"] = profile.isDefault;
  json["visible"] = profile.visible;
  json["isCustom"] = profile.isCustom;
  return json;
}

}  // namespace plax
