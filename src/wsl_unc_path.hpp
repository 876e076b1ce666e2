#pragma once

// WSL network paths (\\wsl$\<distro>\... and \\wsl.localhost\<distro>\..., with
// either slash) and the WSL family of profile ids.

#include <optional>
#include <string>
#include <string_view>

namespace plax {

/// A WSL network path taken apart.
struct WslUncPath {
  std::string distro;
  /// "wsl:" followed by the distribution.
  std::string env_key;
  /// "/" followed by the components after the distribution, or "/".
  std::string linux_path;

  friend bool operator==(const WslUncPath&, const WslUncPath&) = default;
};

/// True for "wsl$" and "wsl.localhost", ignoring ASCII case.
bool is_wsl_unc_host(std::string_view host);

/// True when the text is non-empty, has no white space at either end and holds
/// no NUL, "/" or "\".
bool is_plain_name_component(std::string_view name);

/// Takes a WSL network path apart; nothing for any other text.
std::optional<WslUncPath> parse_wsl_unc_path(std::string_view path);

/// The distribution named by a WSL network path (trimmed, after trimming the
/// path); nothing when the path is no such path or the name is blank.
std::optional<std::string> wsl_distro_from_unc_path(std::string_view path);

/// True for "wsl" and for any id that begins with "wsl-" or "wsl:".
bool is_wsl_profile_id(std::string_view id);

}  // namespace plax
