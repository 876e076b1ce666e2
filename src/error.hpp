#pragma once

// The application-wide error of the commands and of the process and terminal
// input layers. Its display texts are what the user and the front end see.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace plax {

class AppError {
 public:
  struct Io {
    std::string message;
  };
  struct Yaml {
    std::string message;
  };
  struct ConfigNotFound {
    std::string message;
  };
  struct ProjectNotFound {
    std::string message;
  };
  struct ProcessNotFound {
    std::string message;
  };
  struct ProcessAlreadyRunning {
    std::string message;
  };
  struct Network {
    std::string message;
  };
  struct Update {
    std::string message;
  };
  struct Migration {
    std::string message;
  };
  struct Feedback {
    std::string message;
  };
  struct Database {
    std::string message;
  };
  struct TerminalRunEpochMismatch {
    std::string terminal_id;
    uint64_t expected_run_epoch = 0;
    uint64_t actual_run_epoch = 0;
  };
  struct TerminalInputQueueFull {
    std::string terminal_id;
    uint64_t run_epoch = 0;
    uint64_t request_bytes = 0;
  };
  /// Automated input held back for now; `reason` is a code such as "program_blocked".
  struct AgentInputDeferred {
    std::string reason;
  };
  /// Automated input the target cannot accept as sent, refused before any byte was
  /// written; retrying the same input does not help.
  struct AgentInputUnsupported {
    std::string reason;
    std::string message;
  };
  struct TerminalHumanOperationRejected {
    std::string condition;
    uint64_t delivered_bytes_at_least = 0;
    bool delivery_indeterminate = false;
  };
  struct AgentInputUncertain {};
  struct TerminalInputDeadlineExceeded {
    bool delivery_may_have_occurred = false;
    std::string terminal_id;
    uint64_t run_epoch = 0;
  };
  struct TerminalInputRunClosed {
    std::string terminal_id;
    uint64_t run_epoch = 0;
  };
  struct TerminalInputRunUnhealthy {
    std::string terminal_id;
    uint64_t run_epoch = 0;
  };
  enum class BookkeepingCondition {
    ProcessInstancePoisoned,
    AttentionActivityPoisoned,
    ProcessInstanceAndAttentionActivityPoisoned,
  };
  struct InputDeliveredBookkeepingIndeterminate {
    BookkeepingCondition condition = BookkeepingCondition::ProcessInstancePoisoned;
  };
  enum class PartialDeliveryCause {
    WriteFailedAfterProgress,
    FlushFailedAfterProgress,
    LaterSegmentFailed,
  };
  struct InputPartiallyDelivered {
    uint64_t delivered_bytes_at_least = 0;
    PartialDeliveryCause cause = PartialDeliveryCause::WriteFailedAfterProgress;
    std::shared_ptr<const AppError> nested_error;
  };
  struct TerminalResizeBusy {
    std::string message;
  };
  struct Other {
    std::string message;
  };

  using Variant =
      std::variant<Io, Yaml, ConfigNotFound, ProjectNotFound, ProcessNotFound,
                   ProcessAlreadyRunning, Network, Update, Migration, Feedback, Database,
                   TerminalRunEpochMismatch, TerminalInputQueueFull, AgentInputDeferred,
                   AgentInputUnsupported, TerminalHumanOperationRejected, AgentInputUncertain,
                   TerminalInputDeadlineExceeded, TerminalInputRunClosed, TerminalInputRunUnhealthy,
                   InputDeliveredBookkeepingIndeterminate, InputPartiallyDelivered,
                   TerminalResizeBusy, Other>;

  template <typename V>
  requires std::is_constructible_v<Variant, V&&> &&(!std::is_same_v<std::decay_t<V>, AppError>)
      AppError(V&& value)  // NOLINT: implicit, so `return AppError::Other{...}` reads naturally
      : value_(std::forward<V>(value)) {}

  /// An I/O error from a system error code.
  static AppError io(const std::error_code& error) { return Io{error.message()}; }
  /// A partial delivery that wraps the error which stopped it.
  static AppError partially_delivered(uint64_t delivered_bytes_at_least, PartialDeliveryCause cause,
                                      AppError nested);

  const Variant& value() const { return value_; }
  template <typename V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }
  template <typename V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  /// The fixed display text of the variant.
  std::string display() const;
  /// The variant's name, as the front end's bindings name it.
  std::string_view variant_name() const;

 private:
  Variant value_;
};

/// The wire code of a bookkeeping condition ("process_instance_poisoned", ...).
std::string_view bookkeeping_condition_code(AppError::BookkeepingCondition condition);
/// The wire code of a partial-delivery cause ("write_failed_after_progress", ...).
std::string_view partial_delivery_cause_code(AppError::PartialDeliveryCause cause);

}  // namespace plax
