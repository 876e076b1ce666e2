#include "ops/process_ops/agent_launch_resolution_error.hpp"

#include <fmt/format.h>

namespace plax {

std::string AgentLaunchResolutionError::display() const {
  switch (kind_) {
    case Kind::AgentToolNotFound:
      return fmt::format("Agent tool with id {} not found", id_);
    case Kind::AgentToolDisabled:
      return fmt::format("Agent tool with id {} is disabled. Enable it before using spawn_process.",
                         id_);
    case Kind::InstallationNotFound:
      return fmt::format("Agent tool installation with id {} not found", id_);
    case Kind::InstallationDisabled:
      return fmt::format("Agent tool installation with id {} is disabled", id_);
    case Kind::InstallationNotReady:
      return fmt::format("Agent tool installation with id {} is not ready (health: {})", id_,
                         text_);
    case Kind::ProjectNotFound:
      return fmt::format("Project {} was not found", id_);
    case Kind::ProjectReadFailed:
      return fmt::format("Failed to read project {}: {}", id_, text_);
    case Kind::ExecutionProfileNotFound:
      return fmt::format("Execution profile '{}' for project {} was not found", text_, id_);
    case Kind::ExecutionRootIncompatible:
      return fmt::format("Project {} execution root is not compatible with its profile: {}", id_,
                         text_);
    case Kind::NoEnabledInstallation:
      return fmt::format(
          "Agent tool {} has no enabled installation for project {} environment '{}'", id_,
          second_id_, text_);
    case Kind::InstallationEnvironmentMismatch:
      return fmt::format(
          "Agent installation {} targets environment '{}' but project {} resolves to '{}'", id_,
          text_, second_id_, second_text_);
    case Kind::ExecutionProfilesReadFailed:
      return fmt::format("Failed to read execution profiles: {}", text_);
    case Kind::Database:
      return text_;
  }
  return text_;
}

ProcessOperationError AgentLaunchResolutionError::to_operation_error() const {
  switch (kind_) {
    case Kind::AgentToolNotFound:
      return ProcessOperationError::agent_tool_not_found(id_);
    case Kind::AgentToolDisabled:
      return ProcessOperationError::agent_tool_disabled(id_);
    case Kind::ProjectReadFailed:
    case Kind::ExecutionProfilesReadFailed:
    case Kind::Database:
      return ProcessOperationError::operation_failed(display());
    default:
      return ProcessOperationError::operation_message(display());
  }
}

}  // namespace plax
