#include "ops/process_ops/process_operation_error.hpp"

#include <fmt/format.h>

namespace plax {

std::string ProcessOperationError::display() const {
  switch (kind_) {
    case Kind::ProcessNoLongerExists:
      return "Process no longer exists";
    case Kind::ProcessNotFound:
      return fmt::format("Process with id {} not found", id_);
    case Kind::ProcessOutOfScope:
      return fmt::format("Process ID '{}' not found in the requested project scope", id_);
    case Kind::ListProcessesFailed:
      return fmt::format("Failed to list processes for project {}: {}", id_, first_);
    case Kind::CrossKindNameCollision:
      return fmt::format("Cannot create process '{}': name is used by an existing {} process",
                         first_, second_);
    case Kind::ProcessNotTrusted:
      return fmt::format("Process '{}' is not trusted. Review and trust this process before {}.",
                         first_, flag_ ? "restarting" : "starting");
    case Kind::CommandProcessNotClosable:
      return fmt::format(
          "Process '{}' is a Plax command process and cannot be closed. Use stop_process or "
          "restart_process for command processes.",
          first_);
    case Kind::UnsupportedForKind:
      return fmt::format("{} is only supported for {} (got '{}')", first_, second_, third_);
    case Kind::EmptyProcessName:
      return "Process name cannot be empty";
    case Kind::DuplicateProcessName:
      return fmt::format("A process named '{}' already exists", first_);
    case Kind::ProcessAlreadyRunning:
      return fmt::format("Process already running: {}", first_);
    case Kind::RunningDeleteNeedsConfirmation:
      return fmt::format(
          "Process '{}' ({}) is running; set confirm_stop_running=true to stop it and delete the "
          "process.",
          first_, id_);
    case Kind::UniversalAgentAutoRenameUnsupported:
      return "automatic renaming is not supported for universal agents";
    case Kind::AgentToolNotFound:
      return fmt::format("Agent tool with id {} not found", id_);
    case Kind::AgentToolDisabled:
      return fmt::format("Agent tool with id {} is disabled. Enable it before using spawn_process.",
                         id_);
    case Kind::OperationMessage:
    case Kind::OperationFailed:
      return first_;
  }
  return first_;
}

int ProcessOperationError::mcp_error_code() const {
  constexpr int kInvalidParams = -32602;
  constexpr int kInternalError = -32603;
  return kind_ == Kind::ListProcessesFailed || kind_ == Kind::OperationFailed ? kInternalError
                                                                              : kInvalidParams;
}

int ProcessOperationError::http_status() const {
  switch (kind_) {
    case Kind::ProcessNoLongerExists:
    case Kind::ProcessNotFound:
    case Kind::ProcessOutOfScope:
    case Kind::AgentToolNotFound:
      return 404;
    case Kind::ListProcessesFailed:
    case Kind::OperationFailed:
      return 500;
    case Kind::ProcessNotTrusted:
      return 403;
    case Kind::ProcessAlreadyRunning:
    case Kind::RunningDeleteNeedsConfirmation:
      return 409;
    case Kind::CrossKindNameCollision:
    case Kind::CommandProcessNotClosable:
    case Kind::UnsupportedForKind:
    case Kind::EmptyProcessName:
    case Kind::DuplicateProcessName:
    case Kind::UniversalAgentAutoRenameUnsupported:
    case Kind::AgentToolDisabled:
    case Kind::OperationMessage:
      return 400;
  }
  return 500;
}

}  // namespace plax
