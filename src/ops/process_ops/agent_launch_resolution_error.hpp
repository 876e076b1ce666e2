#pragma once

// Why an agent launch (agent tool, installation, execution profile) cannot be resolved.

#include <cstdint>
#include <string>

#include "db/process_database_error.hpp"
#include "ops/process_ops/process_operation_error.hpp"

namespace plax {

class AgentLaunchResolutionError {
 public:
  enum class Kind : uint8_t {
    AgentToolNotFound,
    AgentToolDisabled,
    InstallationNotFound,
    InstallationDisabled,
    InstallationNotReady,
    ProjectNotFound,
    ProjectReadFailed,
    ExecutionProfileNotFound,
    ExecutionRootIncompatible,
    NoEnabledInstallation,
    InstallationEnvironmentMismatch,
    ExecutionProfilesReadFailed,
    Database,
  };

  static AgentLaunchResolutionError agent_tool_not_found(int64_t id) {
    return {Kind::AgentToolNotFound, id};
  }
  static AgentLaunchResolutionError agent_tool_disabled(int64_t id) {
    return {Kind::AgentToolDisabled, id};
  }
  static AgentLaunchResolutionError installation_not_found(int64_t id) {
    return {Kind::InstallationNotFound, id};
  }
  static AgentLaunchResolutionError installation_disabled(int64_t id) {
    return {Kind::InstallationDisabled, id};
  }
  /// `health` as stored: "unknown", "ok", "missing" or "broken".
  static AgentLaunchResolutionError installation_not_ready(int64_t id, std::string health) {
    return {Kind::InstallationNotReady, id, 0, std::move(health)};
  }
  static AgentLaunchResolutionError project_not_found(int64_t project_id) {
    return {Kind::ProjectNotFound, project_id};
  }
  static AgentLaunchResolutionError project_read_failed(int64_t project_id, std::string message) {
    return {Kind::ProjectReadFailed, project_id, 0, std::move(message)};
  }
  static AgentLaunchResolutionError execution_profile_not_found(std::string profile,
                                                                int64_t project_id) {
    return {Kind::ExecutionProfileNotFound, project_id, 0, std::move(profile)};
  }
  static AgentLaunchResolutionError execution_root_incompatible(int64_t project_id,
                                                                std::string message) {
    return {Kind::ExecutionRootIncompatible, project_id, 0, std::move(message)};
  }
  static AgentLaunchResolutionError no_enabled_installation(int64_t agent_tool_id,
                                                            int64_t project_id,
                                                            std::string environment) {
    return {Kind::NoEnabledInstallation, agent_tool_id, project_id, std::move(environment)};
  }
  static AgentLaunchResolutionError installation_environment_mismatch(
      int64_t installation_id, std::string target_environment, int64_t project_id,
      std::string project_environment) {
    return {Kind::InstallationEnvironmentMismatch, installation_id, project_id,
            std::move(target_environment), std::move(project_environment)};
  }
  static AgentLaunchResolutionError execution_profiles_read_failed(std::string message) {
    return {Kind::ExecutionProfilesReadFailed, 0, 0, std::move(message)};
  }
  static AgentLaunchResolutionError database(const ProcessDatabaseError& error) {
    return {Kind::Database, 0, 0, error.display()};
  }

  Kind kind() const { return kind_; }
  std::string display() const;

  /// How the process operations report it: the two agent-tool variants keep their
  /// meaning, read failures become `OperationFailed`, the rest `OperationMessage`.
  ProcessOperationError to_operation_error() const;

  friend bool operator==(const AgentLaunchResolutionError&,
                         const AgentLaunchResolutionError&) = default;

 private:
  AgentLaunchResolutionError(Kind kind, int64_t id, int64_t second_id = 0, std::string text = {},
                             std::string second_text = {})
      : kind_(kind),
        id_(id),
        second_id_(second_id),
        text_(std::move(text)),
        second_text_(std::move(second_text)) {}

  Kind kind_;
  int64_t id_;
  int64_t second_id_;
  std::string text_;
  std::string second_text_;
};

}  // namespace plax
