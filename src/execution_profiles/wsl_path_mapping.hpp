#pragma once

// Which Linux path inside a WSL distribution a project folder is. Only paths that
// already name a place inside the distribution map: a WSL network path or an
// absolute Linux path. Windows drive paths are refused, never turned into /mnt/x.

#include <expected>
#include <string>
#include <string_view>

namespace plax {

/// A project folder mapped into a distribution.
struct WslProjectPath {
  std::string distro;
  /// The environment key exactly as received.
  std::string env_key;
  /// Absolute, single "/" between components, no trailing "/" except for the root.
  std::string linux_path;
  bool from_unc_path = false;

  friend bool operator==(const WslProjectPath&, const WslProjectPath&) = default;
};

/// Why a project folder cannot be used inside a distribution.
class WslPathError {
 public:
  enum class Kind {
    EmptyProjectPath,
    InvalidEnvKey,
    InvalidUncPath,
    DistroMismatch,
    WindowsHostPath,
    NotWslUncPath,
    NotAbsolutePath,
  };

  static WslPathError empty_project_path() { return {Kind::EmptyProjectPath, {}, {}}; }
  static WslPathError invalid_env_key(std::string key) {
    return {Kind::InvalidEnvKey, std::move(key), {}};
  }
  static WslPathError invalid_unc_path(std::string path, std::string reason) {
    return {Kind::InvalidUncPath, std::move(path), std::move(reason)};
  }
  static WslPathError distro_mismatch(std::string expected, std::string actual) {
    return {Kind::DistroMismatch, std::move(expected), std::move(actual)};
  }
  static WslPathError windows_host_path(std::string path) {
    return {Kind::WindowsHostPath, std::move(path), {}};
  }
  static WslPathError not_wsl_unc_path(std::string path) {
    return {Kind::NotWslUncPath, std::move(path), {}};
  }
  static WslPathError not_absolute_path(std::string path) {
    return {Kind::NotAbsolutePath, std::move(path), {}};
  }

  Kind kind() const { return kind_; }
  /// The key or path the error is about (the expected distribution for a mismatch).
  const std::string& subject() const { return subject_; }
  /// The reason of `InvalidUncPath`, or the actual distribution of a mismatch.
  const std::string& detail() const { return detail_; }

  std::string display() const;

  friend bool operator==(const WslPathError&, const WslPathError&) = default;

 private:
  WslPathError(Kind kind, std::string subject, std::string detail)
      : kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)) {}

  Kind kind_;
  std::string subject_;
  std::string detail_;
};

/// Maps `project_path` into the distribution of `env_key` ("wsl:<distro>").
std::expected<WslProjectPath, WslPathError> resolve_wsl_project_path(std::string_view env_key,
                                                                     std::string_view project_path);

/// "/" followed by the non-empty pieces between "/" and "\" separators; "/" when none.
std::string normalize_linux_path(std::string_view path);

/// A Windows path with forward slashes and no trailing "/" (never shorter than one character).
std::string forward_slash_host_path(std::string_view path);

/// The form under which two host paths count as the same: drive paths ignore ASCII case.
std::string host_path_key(std::string_view path);

}  // namespace plax
