#pragma once

// The path of automated text messages into a process's terminal (timer deliveries and
// the shared send-input operation): control codes stripped, multi-line text only as a
// bracketed paste, the run and the deadline checked, human typing respected and one
// automated input admitted at a time.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "error.hpp"
#include "process/manager/terminal_input_delivery.hpp"

namespace plax {

/// An automated message waits this long after the last human keystroke.
inline constexpr uint64_t kUserComposingWindowMillis = 2000;

struct AutomatedMessageOptions {
  /// 1: paste text that is long or holds line breaks; other values never paste.
  uint8_t paste_policy = 1;
  /// Longer text is pasted.
  uint64_t paste_threshold_bytes = 512;
  /// The bytes are keys, sent as they are.
  bool interaction = false;
};

struct AutomatedMessageRequest {
  int64_t process_id = 0;
  std::string message;
  /// A completing Enter follows; the reservation stays open for it.
  bool submit = false;
  AutomatedMessageOptions options;
  uint64_t expected_run_epoch = 0;
  std::optional<PtyInstant> deadline;
  std::shared_ptr<const PtyCancellationToken> parent;
  std::optional<AutomatedInputReservation> reservation;
};

/// A written message whose completing write the caller sends next.
struct PendingSubmit {
  PtyInstant deadline;
  AutomatedInputReservation reservation;
  int64_t process_id = 0;
  uint64_t run_epoch = 0;
  uint64_t payload_length = 0;
  bool submit_ready = false;
  bool interaction = false;
};

using AutomatedDelivery = std::variant<uint64_t, PendingSubmit>;

/// Whether a human typed within the last two seconds (or the clock reads before the epoch).
bool user_is_composing(uint64_t last_human_input_millis, std::optional<uint64_t> now_millis);

/// Delivers one automated message; every refusal comes before any byte is written.
std::expected<AutomatedDelivery, AppError> deliver_automated_message(
    ProcessRegistry& registry, AutomatedMessageRequest request);

/// Sends the completing Enter of a submitted message and ends its reservation. A failure
/// after the message was written is a partial delivery of the whole operation.
std::expected<uint64_t, AppError> complete_pending_submit(ProcessRegistry& registry,
                                                          PendingSubmit pending);

}  // namespace plax
