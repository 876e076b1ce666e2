#include "execution_profiles/execution_profile_resolution.hpp"

#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "db/settings_store.hpp"
#include "execution_profiles/terminal_shell_settings.hpp"
#include "wsl_unc_path.hpp"

namespace plax {
namespace {

std::optional<std::string> trimmed_non_empty(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = text::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

/// The execution profile id of an older terminal shell id.
std::string map_terminal_shell_id(const std::string& id) {
  static const std::pair<std::string_view, std::string_view> kMapping[] = {
      {"pwsh", "windows:powershell-7"}, {"windows-powershell", "windows:windows-powershell"},
      {"cmd", "windows:cmd"},           {"git-bash", "windows:git-bash"},
      {"bash", "local:bash"},           {"zsh", "local:zsh"},
      {"fish", "local:fish"},           {"sh", "local:sh"},
  };
  for (const auto& [from, to] : kMapping) {
    if (id == from) return std::string(to);
  }
  return id;
}

std::optional<ExecutionShellKind> builtin_windows_kind(std::string_view id) {
  if (id == "windows:powershell-7") return ExecutionShellKind::PowerShell;
  if (id == "windows:windows-powershell") return ExecutionShellKind::WindowsPowerShell;
  if (id == "windows:cmd") return ExecutionShellKind::Cmd;
  if (id == "windows:git-bash") return ExecutionShellKind::GitBash;
  return std::nullopt;
}

ExecutionProfileLookup missing_builtin(std::string_view id, ExecutionShellKind kind) {
  ExecutionProfileLookup lookup;
  lookup.kind = ExecutionProfileLookup::Kind::MissingBuiltin;
  lookup.missing_id = std::string(id);
  lookup.missing_shell_kind = kind;
  return lookup;
}

}  // namespace

std::string_view to_text(ProjectExecutionProfileSource source) {
  switch (source) {
    case ProjectExecutionProfileSource::Inherit:
      return "inherit";
    case ProjectExecutionProfileSource::Auto:
      return "auto";
    case ProjectExecutionProfileSource::Manual:
      return "manual";
  }
  return "inherit";
}

nlohmann::ordered_json to_json(const ProjectExecutionProfile& profile) {
  nlohmann::ordered_json json;
  json["profileId"] = profile.profileId ? nlohmann::ordered_json(*profile.profileId) : nullptr;
  json["source"] = to_text(profile.source);
  json["resolvedProfileId"] = profile.resolvedProfileId;
  json["resolvedSource"] = to_text(profile.resolvedSource);
  return json;
}

ProjectExecutionProfile resolve_execution_profile_selection(
    std::string_view project_path, const std::optional<std::string>& execution_profile_id,
    std::string_view execution_profile_source, const SettingReader& read_setting) {
  ProjectExecutionProfile result;
  result.profileId = trimmed_non_empty(execution_profile_id);
  std::string_view mode = text::trim_white_space(execution_profile_source);
  result.source = mode == "manual" ? ProjectExecutionProfileSource::Manual
                  : mode == "auto" ? ProjectExecutionProfileSource::Auto
                                   : ProjectExecutionProfileSource::Inherit;

  if (result.source != ProjectExecutionProfileSource::Inherit && result.profileId) {
    result.resolvedProfileId = *result.profileId;
    result.resolvedSource = result.source;
    return result;
  }
  if (auto distro = wsl_distro_from_unc_path(project_path)) {
    result.resolvedProfileId = "wsl:" + *distro;
    result.resolvedSource = ProjectExecutionProfileSource::Auto;
    return result;
  }
  result.resolvedSource = ProjectExecutionProfileSource::Inherit;
  auto setting = [&](std::string_view key) { return trimmed_non_empty(read_setting(key)); };
  if (auto id = setting(kDefaultExecutionProfileKey); id && !is_wsl_profile_id(*id)) {
    result.resolvedProfileId = *id;
    return result;
  }
  if (auto shell = setting(kDefaultTerminalShellProfileKey)) {
    std::string mapped = map_terminal_shell_id(*shell);
    if (!is_wsl_profile_id(mapped)) {
      result.resolvedProfileId = std::move(mapped);
      return result;
    }
  }
  if (setting(kDefaultTerminalShellKey)) {
    result.resolvedProfileId = "legacy-default";
    return result;
  }
  result.resolvedProfileId = "system";
  return result;
}

ProjectExecutionProfile resolve_project_execution_profile(ProcessDatabase& database,
                                                          const StoredProject& project) {
  SettingReader read = [&](std::string_view key) -> std::optional<std::string> {
    auto value = get_setting(database, key);
    if (!value) return std::nullopt;
    return *value;
  };
  return resolve_execution_profile_selection(project.path, project.execution_profile_id,
                                             project.execution_profile_source, read);
}

ExecutionProfileLookup lookup_execution_profile_with(const TerminalShellSettings& settings,
                                                     std::string_view raw_id,
                                                     const CatalogueProbes& probes) {
  const std::string id(text::trim_white_space(raw_id));
  auto entries = build_profile_catalogue(settings, id, probes);
  if (!entries.empty()) {
    ExecutionProfile& profile = entries.front().profile;
    // The Windows shells stay listed where their program is missing; a lookup
    // reports them as missing, as it reports a WSL default that cannot start.
    auto builtin = builtin_windows_kind(id);
    const bool absent_builtin =
        !profile.available && profile.source == ExecutionProfileSource::Detected;
    if (absent_builtin && builtin) return missing_builtin(id, *builtin);
    if (!(absent_builtin && id == "wsl:default")) {
      ExecutionProfileLookup lookup;
      lookup.kind = ExecutionProfileLookup::Kind::Catalogue;
      lookup.profile = std::move(profile);
      return lookup;
    }
  }

  std::string wsl_id = id == "wsl" ? "wsl:default" : id;
  if (wsl_id.starts_with("wsl:") && is_plain_name_component(std::string_view(wsl_id).substr(4))) {
    ExecutionProfile profile;
    profile.id = wsl_id;
    profile.envKey = wsl_id;
    profile.command = "wsl.exe";
    profile.environmentKind = ExecutionEnvironmentKind::Wsl;
    profile.shellKind = ExecutionShellKind::Custom;
    profile.source = ExecutionProfileSource::Detected;
    profile.available = false;
    profile.visible = true;
    profile.isDefault = false;
    if (wsl_id == "wsl:default") {
      profile.name = "WSL default";
    } else {
      std::string distro = wsl_id.substr(4);
      profile.name = distro + " (WSL)";
      profile.args = {"--distribution", distro};
      profile.wslDistro = distro;
    }
    ExecutionProfileLookup lookup;
    lookup.kind = ExecutionProfileLookup::Kind::WslFallback;
    lookup.profile = std::move(profile);
    return lookup;
  }
  if (auto builtin = builtin_windows_kind(id)) return missing_builtin(id, *builtin);
  return ExecutionProfileLookup{};
}

std::expected<ExecutionProfileLookup, ExecutionProfileError> lookup_execution_profile(
    ProcessDatabase& database, std::string_view id) {
  auto settings = load_terminal_shell_settings(database);
  if (!settings) return std::unexpected(ExecutionProfileError::profiles_read(settings.error()));
  return lookup_execution_profile_with(*settings, id, machine_catalogue_probes());
}

}  // namespace plax
