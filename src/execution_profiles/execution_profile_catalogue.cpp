#include "execution_profiles/execution_profile_catalogue.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "common/unicode_text.hpp"
#include "execution_profiles/command_line_text.hpp"
#include "execution_profiles/program_discovery.hpp"

namespace plax {
namespace {

constexpr std::string_view kPowerShell7Id = "windows:powershell-7";
constexpr std::string_view kWindowsPowerShellId = "windows:windows-powershell";
constexpr std::string_view kCmdId = "windows:cmd";
constexpr std::string_view kGitBashId = "windows:git-bash";
constexpr std::string_view kWslDefaultId = "wsl:default";
constexpr std::string_view kLegacyId = "legacy-default";
/// The Git Bash entry's command line where no Git Bash was found.
constexpr std::string_view kAbsentGitBashCommand = "bash.exe --login -i";

/// Which rows of the catalogue a call builds.
struct Plan {
  bool system = false;
  bool powershell_7 = false;
  bool windows_powershell = false;
  bool cmd = false;
  bool git_bash = false;
  bool wsl_default = false;
  /// Distribution entries to build; every one when `all_distros`.
  bool all_distros = false;
  std::optional<std::string> only_distro_id;
  std::function<bool(const CustomTerminalShellProfile&)> custom;
  bool legacy = false;
};

class CatalogueBuilder {
 public:
  CatalogueBuilder(const TerminalShellSettings& settings, const CatalogueProbes& probes)
      : settings_(settings), probes_(probes) {}

  void add(ProfileCatalogueEntry entry) {
    if (contains_id(entry.profile.id)) return;
    entry.profile.visible = !settings_.hidden_profile_ids.contains(entry.shell_id);
    entries_.push_back(std::move(entry));
  }

  bool contains_id(std::string_view id) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const auto& entry) { return entry.profile.id == id; });
  }

  void add_host(std::string_view id, std::string_view name, std::string command,
                std::vector<std::string> args, ExecutionShellKind kind,
                ExecutionProfileSource source, bool available, std::string shell_id,
                std::string shell_source, std::string shell_command, bool is_custom = false,
                bool selectable = true) {
    ProfileCatalogueEntry entry;
    entry.profile.id = std::string(id);
    entry.profile.name = std::string(name);
    entry.profile.envKey = "windows";
    entry.profile.environmentKind = ExecutionEnvironmentKind::Windows;
    entry.profile.shellKind = kind;
    entry.profile.command = std::move(command);
    entry.profile.args = std::move(args);
    entry.profile.source = source;
    entry.profile.available = available;
    entry.shell_id = std::move(shell_id);
    entry.shell_source = std::move(shell_source);
    entry.shell_command = std::move(shell_command);
    entry.is_custom = is_custom;
    entry.selectable = selectable;
    add(std::move(entry));
  }

  void add_wsl(std::string id, std::string name, std::vector<std::string> args,
               std::optional<std::string> distro, bool available, std::string shell_id,
               std::string shell_command) {
    ProfileCatalogueEntry entry;
    entry.profile.id = id;
    entry.profile.name = std::move(name);
    entry.profile.envKey = id;
    entry.profile.environmentKind = ExecutionEnvironmentKind::Wsl;
    entry.profile.shellKind = ExecutionShellKind::Custom;
    entry.profile.command = "wsl.exe";
    entry.profile.args = std::move(args);
    entry.profile.source = ExecutionProfileSource::Detected;
    entry.profile.available = available;
    entry.profile.wslDistro = std::move(distro);
    entry.shell_id = std::move(shell_id);
    entry.shell_source = "wsl";
    entry.shell_command = std::move(shell_command);
    entry.selectable = available;
    add(std::move(entry));
  }

  std::string cmd_program() const {
    auto comspec = probes_.comspec ? probes_.comspec() : std::nullopt;
    return comspec ? *comspec : "cmd.exe";
  }

  std::optional<std::string> git_bash_command() {
    if (!git_bash_probed_) {
      git_bash_ = probes_.find_git_bash_command();
      git_bash_probed_ = true;
    }
    return git_bash_;
  }

  bool command_runnable(std::string_view command_line) const {
    auto token = first_command_token(command_line);
    return token && probes_.is_program_runnable(*token);
  }

  void build(const Plan& plan) {
    if (plan.system) {
      std::string shell = probes_.login_shell();
      add_host("system", "System default", shell, {}, shell_kind_of_program(shell),
               ExecutionProfileSource::System, true, "system", "system",
               join_command_line(shell, {}));
    }
    if (plan.powershell_7) {
      const bool found = probes_.is_program_runnable("pwsh.exe");
      add_host(kPowerShell7Id, "PowerShell 7", "pwsh.exe", {"-NoLogo"},
               ExecutionShellKind::PowerShell, ExecutionProfileSource::Detected, found, "pwsh",
               "detected", "pwsh.exe -NoLogo", false, found);
    }
    if (plan.windows_powershell) {
      const bool found = probes_.is_program_runnable("powershell.exe");
      add_host(kWindowsPowerShellId, "Windows PowerShell", "powershell.exe", {"-NoLogo"},
               ExecutionShellKind::WindowsPowerShell, ExecutionProfileSource::Detected, found,
               "windows-powershell", "detected", "powershell.exe -NoLogo", false, found);
    }
    if (plan.cmd) {
      // Command Prompt is a row of every list, so it stays selectable without its program.
      std::string program = cmd_program();
      bool available = probes_.is_program_runnable(program);
      add_host(kCmdId, "Command Prompt", program, {}, ExecutionShellKind::Cmd,
               ExecutionProfileSource::Detected, available, "cmd", "detected", program);
    }
    if (plan.git_bash) {
      auto found = git_bash_command();
      std::string line = found ? *found : std::string(kAbsentGitBashCommand);
      CommandLineWords words = split_command_line_args(line);
      add_host(kGitBashId, "Git Bash", std::move(words.program), std::move(words.args),
               ExecutionShellKind::GitBash, ExecutionProfileSource::Detected, found.has_value(),
               "git-bash", "detected", line, false, found.has_value());
    }
    const bool wants_wsl = plan.wsl_default || plan.all_distros || plan.only_distro_id;
    const bool wsl_runnable = wants_wsl && probes_.is_program_runnable("wsl.exe");
    if (plan.wsl_default) {
      add_wsl(std::string(kWslDefaultId), "WSL default", {}, std::nullopt, wsl_runnable, "wsl",
              "wsl.exe");
    }
    if (wsl_runnable && (plan.all_distros || plan.only_distro_id)) {
      for (const auto& distro : probes_.list_wsl_distributions()) {
        std::string id = "wsl:" + distro;
        if (plan.only_distro_id && id != *plan.only_distro_id) continue;
        std::vector<std::string> args{"--distribution", distro};
        add_wsl(id, distro + " (WSL)", args, distro, true, "wsl-" + wsl_profile_slug(distro),
                join_command_line("wsl.exe", args));
      }
    }
    if (plan.custom) {
      std::set<std::string> seen;
      for (const auto& custom : settings_.custom_profiles) {
        if (!seen.insert(custom.id).second) continue;
        if (!plan.custom(custom)) continue;
        CommandLineWords words = split_command_line_args(custom.command);
        ExecutionShellKind kind = shell_kind_of_program(words.program);
        add_host(custom.id, custom.name, std::move(words.program), std::move(words.args), kind,
                 ExecutionProfileSource::Custom, command_runnable(custom.command), custom.id,
                 "custom", custom.command, true);
      }
    }
    if (plan.legacy && settings_.legacy_default_terminal_shell) {
      const std::string& legacy = *settings_.legacy_default_terminal_shell;
      bool already_listed = std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) {
        return entry.selectable && text::equals_ignore_ascii_case(entry.shell_command, legacy);
      });
      if (!already_listed) {
        CommandLineWords words = split_command_line_args(legacy);
        ExecutionShellKind kind = shell_kind_of_program(words.program);
        add_host(kLegacyId, "Custom default", std::move(words.program), std::move(words.args), kind,
                 ExecutionProfileSource::Legacy, command_runnable(legacy), std::string(kLegacyId),
                 "custom", legacy);
      }
    }
  }

  void mark_default() {
    std::string default_id = "system";
    auto find = [&](auto predicate) {
      return std::find_if(entries_.begin(), entries_.end(),
                          [&](const auto& e) { return e.selectable && predicate(e); });
    };
    if (auto wanted = settings_.default_execution_profile;
        wanted && find([&](const auto& e) { return e.profile.id == *wanted; }) != entries_.end()) {
      default_id = *wanted;
    } else if (auto it = find([&](const auto& e) {
                 return settings_.default_terminal_shell_profile &&
                        e.shell_id == *settings_.default_terminal_shell_profile;
               });
               it != entries_.end()) {
      default_id = it->profile.id;
    } else if (auto legacy = find([&](const auto& e) {
                 return settings_.legacy_default_terminal_shell &&
                        text::equals_ignore_ascii_case(e.shell_command,
                                                       *settings_.legacy_default_terminal_shell);
               });
               legacy != entries_.end()) {
      default_id = legacy->profile.id;
    }
    for (auto& entry : entries_) entry.profile.isDefault = entry.profile.id == default_id;
  }

  std::vector<ProfileCatalogueEntry> take() { return std::move(entries_); }

 private:
  const TerminalShellSettings& settings_;
  const CatalogueProbes& probes_;
  std::vector<ProfileCatalogueEntry> entries_;
  bool git_bash_probed_ = false;
  std::optional<std::string> git_bash_;
};

Plan full_plan() {
  Plan plan;
  plan.system = plan.powershell_7 = plan.windows_powershell = plan.cmd = plan.git_bash = true;
  plan.wsl_default = plan.all_distros = plan.legacy = true;
  plan.custom = [](const CustomTerminalShellProfile&) { return true; };
  return plan;
}

/// The rows that could carry the legacy command line, so that the legacy row is
/// decided exactly as in the full list.
Plan legacy_plan(const TerminalShellSettings& settings, CatalogueBuilder& builder) {
  Plan plan;
  plan.system = true;
  plan.legacy = true;
  plan.custom = [](const CustomTerminalShellProfile&) { return true; };
  if (!settings.legacy_default_terminal_shell) return plan;
  const std::string& legacy = *settings.legacy_default_terminal_shell;
  auto same = [&](std::string_view text) { return text::equals_ignore_ascii_case(legacy, text); };
  plan.powershell_7 = same("pwsh.exe -NoLogo");
  plan.windows_powershell = same("powershell.exe -NoLogo");
  plan.cmd = same(builder.cmd_program());
  auto token = first_command_token(legacy);
  if (token && program_file_name(*token) == "bash.exe") {
    auto found = builder.git_bash_command();
    plan.git_bash = same(found ? *found : std::string(kAbsentGitBashCommand));
  }
  plan.wsl_default = same("wsl.exe");
  if (!plan.wsl_default && token && text::equals_ignore_ascii_case(*token, "wsl.exe")) {
    plan.all_distros = true;
  }
  return plan;
}

}  // namespace

CatalogueProbes machine_catalogue_probes() {
  CatalogueProbes probes;
  probes.login_shell = [] { return login_shell(); };
  probes.comspec = []() -> std::optional<std::string> {
    const char* value = std::getenv("COMSPEC");
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  probes.is_program_runnable = [](std::string_view program) {
    return is_program_runnable(program);
  };
  probes.find_git_bash_command = [] { return find_git_bash_command(); };
  probes.list_wsl_distributions = [] { return list_wsl_distributions(); };
  return probes;
}

std::vector<ProfileCatalogueEntry> build_profile_catalogue(
    const TerminalShellSettings& settings, std::optional<std::string_view> requested_id,
    const CatalogueProbes& probes) {
  CatalogueBuilder builder(settings, probes);
  if (!requested_id) {
    builder.build(full_plan());
    builder.mark_default();
    return builder.take();
  }

  const std::string id(*requested_id);
  Plan plan;
  if (id == "system") {
    plan.system = true;
  } else if (id == kPowerShell7Id) {
    plan.powershell_7 = true;
  } else if (id == kWindowsPowerShellId) {
    plan.windows_powershell = true;
  } else if (id == kCmdId) {
    plan.cmd = true;
  } else if (id == kGitBashId) {
    plan.git_bash = true;
  } else if (id == kWslDefaultId) {
    plan.wsl_default = true;
  } else if (id == kLegacyId) {
    plan = legacy_plan(settings, builder);
  } else {
    if (id.starts_with("wsl:")) plan.only_distro_id = id;
    // A custom profile may carry any other id, a "wsl:" one included when no
    // distribution of that name is listed.
    plan.custom = [&id](const CustomTerminalShellProfile& custom) { return custom.id == id; };
  }
  builder.build(plan);
  std::vector<ProfileCatalogueEntry> entries = builder.take();
  std::erase_if(entries, [&](const auto& entry) { return entry.profile.id != id; });
  for (auto& entry : entries) entry.profile.isDefault = false;
  return entries;
}

std::vector<ExecutionProfile> list_execution_profiles(
    const TerminalShellSettings& settings, std::optional<std::string_view> requested_id) {
  std::vector<ExecutionProfile> profiles;
  for (auto& entry : build_profile_catalogue(settings, requested_id, machine_catalogue_probes())) {
    profiles.push_back(std::move(entry.profile));
  }
  return profiles;
}

std::vector<TerminalShellProfile> list_terminal_shell_profile_summaries(
    const TerminalShellSettings& settings) {
  std::vector<TerminalShellProfile> summaries;
  for (const auto& entry :
       build_profile_catalogue(settings, std::nullopt, machine_catalogue_probes())) {
    summaries.push_back(TerminalShellProfile{
        entry.shell_id, entry.profile.name, entry.shell_command, entry.shell_source,
        entry.profile.available, entry.profile.isDefault, entry.profile.visible, entry.is_custom});
  }
  return summaries;
}

}  // namespace plax
