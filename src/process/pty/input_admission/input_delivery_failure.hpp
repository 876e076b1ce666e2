#pragma once

// Input that was partly written, or written while the bookkeeping after the write
// failed, must never be retried blindly. These details say so to every caller, and the
// classification turns a delivery result into the outcome a timer delivery stores.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace plax {

/// A terminal command's error as the front end and the tools receive it.
struct TerminalCommandError {
  /// A `TerminalErrorCode` name such as "input_partially_delivered".
  std::string code;
  std::string message;
  nlohmann::json details;
};

/// Delivered and flushed, but the bookkeeping after it failed.
TerminalCommandError bookkeeping_indeterminate_details(AppError::BookkeepingCondition condition);

/// Part of the input reached the terminal: at least `delivered_bytes_at_least` bytes.
TerminalCommandError partial_delivery_details(uint64_t delivered_bytes_at_least,
                                              AppError::PartialDeliveryCause condition,
                                              std::string_view cause,
                                              const std::optional<TerminalCommandError>& nested);

/// The terminal command error of an input delivery error.
TerminalCommandError terminal_command_error(const AppError& error);

enum class DeliveryOutcomeKind : uint8_t { Delivered = 0, Refused = 1, Unknown = 2 };

struct DeliveryOutcome {
  DeliveryOutcomeKind kind = DeliveryOutcomeKind::Delivered;
  /// Delivered: the delivery's result; unknown: bytes known to be delivered; else 0.
  uint64_t value = 0;
  /// Empty when delivered.
  std::string code;

  friend bool operator==(const DeliveryOutcome&, const DeliveryOutcome&) = default;
};

DeliveryOutcome classify_delivery_outcome(const std::expected<uint64_t, AppError>& result);

}  // namespace plax
