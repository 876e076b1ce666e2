#pragma once

// The ordered list of shells a process can be started in on this machine, built
// anew on every call: the user's shell, the Windows shells (listed on every
// machine, available only where their program is found, and taking part in the
// legacy and default rules only then), WSL, the user's custom shells and one
// profile carried over from the legacy default setting.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution_profiles/execution_profile.hpp"
#include "execution_profiles/terminal_shell_settings.hpp"

namespace plax {

/// One element of the catalogue: the profile and its terminal shell identity.
struct ProfileCatalogueEntry {
  ExecutionProfile profile;
  /// The terminal shell id; also the key of the hidden-id setting.
  std::string shell_id;
  /// "system", "detected", "wsl" or "custom".
  std::string shell_source;
  /// The whole command line, for display and for matching the legacy default.
  std::string shell_command;
  bool is_custom = false;
  /// False for a Windows shell that is listed although its row's condition does not
  /// hold (its program is absent): it matches no legacy command and never becomes
  /// the default, just as if it were not listed.
  bool selectable = true;
};

/// What the catalogue asks of the machine.
struct CatalogueProbes {
  std::function<std::string()> login_shell;
  /// The `COMSPEC` variable, when set.
  std::function<std::optional<std::string>()> comspec;
  std::function<bool(std::string_view program)> is_program_runnable;
  std::function<std::optional<std::string>()> find_git_bash_command;
  std::function<std::vector<std::string>()> list_wsl_distributions;
};

/// The probes of this machine.
CatalogueProbes machine_catalogue_probes();

/// The catalogue entries: the full list with its default marked, or, for a
/// requested id, only the entries with that id (default unmarked), probing only
/// what that id needs.
std::vector<ProfileCatalogueEntry> build_profile_catalogue(
    const TerminalShellSettings& settings, std::optional<std::string_view> requested_id,
    const CatalogueProbes& probes);

/// The execution profiles of `build_profile_catalogue` on this machine.
std::vector<ExecutionProfile> list_execution_profiles(const TerminalShellSettings& settings,
                                                      std::optional<std::string_view> requested_id);

/// The full list in its compact terminal-shell form, hidden entries included.
std::vector<TerminalShellProfile> list_terminal_shell_profile_summaries(
    const TerminalShellSettings& settings);

}  // namespace plax
