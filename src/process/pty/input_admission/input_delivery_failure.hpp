#pragma once

// Input that was partly written, or written while the bookkeeping after the write
// failed, must never be retried blindly. These records say so to every caller (the
// mapping of every error to its record is the terminal commands'), and the classification
// turns a delivery result into the outcome a delivery is settled with.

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
