#pragma once

// The one error of the shared process operations. Each variant has one fixed display text,
// which every front end shows as it stands; the front ends choose their own error shape
// from the variant alone.

#include <cstdint>
#include <string>

namespace plax {

class ProcessOperationError {
 public:
  enum class Kind : uint8_t {
    ProcessNoLongerExists,
    ProcessNotFound,
    ProcessOutOfScope,
    ListProcessesFailed,
    CrossKindNameCollision,
    ProcessNotTrusted,
    CommandProcessNotClosable,
    UnsupportedForKind,
    EmptyProcessName,
    DuplicateProcessName,
    ProcessAlreadyRunning,
    RunningDeleteNeedsConfirmation,
    UniversalAgentAutoRenameUnsupported,
    AgentToolNotFound,
    AgentToolDisabled,
    OperationMessage,
    OperationFailed,
  };

  static ProcessOperationError process_no_longer_exists() { return {Kind::ProcessNoLongerExists}; }
  static ProcessOperationError process_not_found(int64_t process_id) {
    return {Kind::ProcessNotFound, process_id};
  }
  static ProcessOperationError process_out_of_scope(int64_t process_id) {
    return {Kind::ProcessOutOfScope, process_id};
  }
  static ProcessOperationError list_processes_failed(int64_t project_id, std::string message) {
    return {Kind::ListProcessesFailed, project_id, std::move(message)};
  }
  static ProcessOperationError cross_kind_name_collision(std::string name,
                                                         std::string existing_kind) {
    return {Kind::CrossKindNameCollision, 0, std::move(name), std::move(existing_kind)};
  }
  static ProcessOperationError process_not_trusted(std::string process, bool restarting) {
    ProcessOperationError error{Kind::ProcessNotTrusted, 0, std::move(process)};
    error.flag_ = restarting;
    return error;
  }
  static ProcessOperationError command_process_not_closable(std::string process) {
    return {Kind::CommandProcessNotClosable, 0, std::move(process)};
  }
  static ProcessOperationError unsupported_for_kind(std::string operation, std::string supported,
                                                    std::string got) {
    return {Kind::UnsupportedForKind, 0, std::move(operation), std::move(supported),
            std::move(got)};
  }
  static ProcessOperationError empty_process_name() { return {Kind::EmptyProcessName}; }
  static ProcessOperationError duplicate_process_name(std::string name) {
    return {Kind::DuplicateProcessName, 0, std::move(name)};
  }
  static ProcessOperationError process_already_running(std::string process) {
    return {Kind::ProcessAlreadyRunning, 0, std::move(process)};
  }
  static ProcessOperationError running_delete_needs_confirmation(std::string name,
                                                                 int64_t process_id) {
    return {Kind::RunningDeleteNeedsConfirmation, process_id, std::move(name)};
  }
  static ProcessOperationError universal_agent_auto_rename_unsupported() {
    return {Kind::UniversalAgentAutoRenameUnsupported};
  }
  static ProcessOperationError agent_tool_not_found(int64_t agent_tool_id) {
    return {Kind::AgentToolNotFound, agent_tool_id};
  }
  static ProcessOperationError agent_tool_disabled(int64_t agent_tool_id) {
    return {Kind::AgentToolDisabled, agent_tool_id};
  }
  /// A refusal worded by the operation itself.
  static ProcessOperationError operation_message(std::string message) {
    return {Kind::OperationMessage, 0, std::move(message)};
  }
  /// An internal failure worded as a sentence (a database error's text, a failed step).
  static ProcessOperationError operation_failed(std::string message) {
    return {Kind::OperationFailed, 0, std::move(message)};
  }

  Kind kind() const { return kind_; }
  /// The process, project or agent tool id of the variants that carry one.
  int64_t id() const { return id_; }
  /// The first text field (name, process, operation or message).
  const std::string& text() const { return first_; }

  /// The variant's fixed text with its fields filled in.
  std::string display() const;

  /// The JSON-RPC error code an MCP tool reports: internal (-32603) for the two failure
  /// variants, invalid parameters (-32602) for every refusal.
  int mcp_error_code() const;
  /// The HTTP status the API answers with.
  int http_status() const;

  friend bool operator==(const ProcessOperationError&, const ProcessOperationError&) = default;

 private:
  ProcessOperationError(Kind kind, int64_t id = 0, std::string first = {}, std::string second = {},
                        std::string third = {})
      : kind_(kind),
        id_(id),
        first_(std::move(first)),
        second_(std::move(second)),
        third_(std::move(third)) {}

  Kind kind_;
  int64_t id_;
  std::string first_;
  std::string second_;
  std::string third_;
  bool flag_ = false;
};

}  // namespace plax
