#pragma once

#include <cstdint>
#include <string>

namespace plax {

/// Why a project's execution profile, or the folder it runs in, cannot be used.
class ExecutionProfileError {
 public:
  enum class Kind {
    ProjectNotFound,
    ProjectRead,
    ProfileNotFound,
    MissingEnvKey,
    InvalidProjectPath,
    ProfilesRead,
  };

  static ExecutionProfileError project_not_found(int64_t project_id) {
    return {Kind::ProjectNotFound, project_id, {}, {}};
  }
  static ExecutionProfileError project_read(int64_t project_id, std::string message) {
    return {Kind::ProjectRead, project_id, {}, std::move(message)};
  }
  static ExecutionProfileError profile_not_found(std::string profile_id) {
    return {Kind::ProfileNotFound, 0, std::move(profile_id), {}};
  }
  static ExecutionProfileError missing_env_key(std::string profile_id) {
    return {Kind::MissingEnvKey, 0, std::move(profile_id), {}};
  }
  static ExecutionProfileError invalid_project_path(std::string env_key, std::string message) {
    return {Kind::InvalidProjectPath, 0, std::move(env_key), std::move(message)};
  }
  static ExecutionProfileError profiles_read(std::string message) {
    return {Kind::ProfilesRead, 0, {}, std::move(message)};
  }

  Kind kind() const { return kind_; }
  int64_t project_id() const { return project_id_; }
  /// The profile id or environment key the error is about.
  const std::string& subject() const { return subject_; }
  /// The display text of the underlying error.
  const std::string& message() const { return message_; }

  std::string display() const;

  friend bool operator==(const ExecutionProfileError&, const ExecutionProfileError&) = default;

 private:
  ExecutionProfileError(Kind kind, int64_t project_id, std::string subject, std::string message)
      : kind_(kind),
        project_id_(project_id),
        subject_(std::move(subject)),
        message_(std::move(message)) {}

  Kind kind_;
  int64_t project_id_;
  std::string subject_;
  std::string message_;
};

}  // namespace plax
