#include "execution_profiles/wsl_path_mapping.hpp"

#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "platform/shell_program.hpp"
#include "wsl_unc_path.hpp"

namespace plax {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_drive_prefix(std::string_view path) {
  return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

/// The first non-empty component of a path, separators being "/" and "\".
std::string_view first_component(std::string_view path) {
  size_t start = path.find_first_not_of("/\\");
  if (start == std::string_view::npos) return {};
  size_t end = path.find_first_of("/\\", start);
  return path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

std::string WslPathError::display() const {
  switch (kind_) {
    case Kind::EmptyProjectPath:
      return "project path is empty";
    case Kind::InvalidEnvKey:
      return fmt::format("'{}' is not a valid WSL environment key", subject_);
    case Kind::InvalidUncPath:
      return fmt::format("'{}' is not a valid WSL UNC path: {}", subject_, detail_);
    case Kind::DistroMismatch:
      return fmt::format("project path belongs to WSL distro '{}', expected '{}'", detail_,
                         subject_);
    case Kind::WindowsHostPath:
      return fmt::format(
          "'{}' is a Windows host path. Choose a WSL path or configure a WSL execution root.",
          subject_);
    case Kind::NotWslUncPath:
      return fmt::format("'{}' is not a WSL UNC path", subject_);
    case Kind::NotAbsolutePath:
      return fmt::format("'{}' is not an absolute WSL path", subject_);
  }
  return {};
}

std::expected<WslProjectPath, WslPathError> resolve_wsl_project_path(
    std::string_view env_key, std::string_view project_path) {
  if (!env_key.starts_with("wsl:") || !is_plain_name_component(env_key.substr(4))) {
    return std::unexpected(WslPathError::invalid_env_key(std::string(env_key)));
  }
  const std::string distro(env_key.substr(4));
  const std::string path = strip_verbatim_prefix(project_path);
  if (text::is_blank(path)) return std::unexpected(WslPathError::empty_project_path());

  auto mapped = [&](std::string linux_path, bool from_unc) {
    return WslProjectPath{distro, std::string(env_key), std::move(linux_path), from_unc};
  };

  if (auto unc = parse_wsl_unc_path(path)) {
    if (unc->distro != distro) {
      return std::unexpected(WslPathError::distro_mismatch(distro, unc->distro));
    }
    return mapped(std::move(unc->linux_path), true);
  }
  if (path.starts_with("\\\\") || path.starts_with("//")) {
    std::string_view host = first_component(path);
    if (!host.empty()) {
      if (is_wsl_unc_host(host)) {
        return std::unexpected(
            WslPathError::invalid_unc_path(path, "missing WSL distro component"));
      }
      return std::unexpected(WslPathError::not_wsl_unc_path(path));
    }
  }
  if (has_drive_prefix(path)) return std::unexpected(WslPathError::windows_host_path(path));
  if (path.starts_with('/')) return mapped(normalize_linux_path(path), false);
  if (path.starts_with('\\')) return std::unexpected(WslPathError::windows_host_path(path));
  return std::unexpected(WslPathError::not_absolute_path(path));
}

std::string normalize_linux_path(std::string_view path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      out += '/';
      out += path.substr(start, end - start);
    }
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

std::string forward_slash_host_path(std::string_view path) {
  std::string out = strip_verbatim_prefix(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string host_path_key(std::string_view path) {
  std::string key = forward_slash_host_path(path);
  if (key.size() >= 2 && key[1] == ':') return text::ascii_lower(key);
  return key;
}

}  // namespace plax
