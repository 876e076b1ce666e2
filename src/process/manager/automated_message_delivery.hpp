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
#include "process/manager/input_delivery_errors.hpp"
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
  /// A completing Enter follows; the operation stays open for it.
  bool submit = false;
  AutomatedMessageOptions options;
  /// `Mcp` or `Orchestration`.
  ProcessInputSource source = ProcessInputSource::Mcp;
  uint64_t expected_run_epoch = 0;
  std::optional<PtyInstant> deadline;
  std::shared_ptr<const PtyCancellationToken> parent;
  /// An operation the caller already began; otherwise one is begun here.
  std::optional<InputOperationGuard> guard;
};

/// Where to look for a submitted message among the agent's session transcript lines.
struct TranscriptWatch {
  std::string path;
  uint64_t read_offset = 0;
  /// Lines of the second transcript format.
  bool second_format = false;
  std::string expected_text;
};

/// A written message whose submitting Enter is still owed.
struct PendingSubmit {
  std::optional<TranscriptWatch> transcript;
  std::optional<PtyInstant> submit_deadline;
  std::optional<PtyInstant> confirmation_window;
  InputOperationGuard guard;
  int64_t process_id = 0;
  uint64_t run_epoch = 0;
  /// Bytes of the message already written.
  uint64_t delivered_bytes = 0;
  /// The program was not yet ready to read when the message was written.
  bool pause_before_submit = false;
  bool skip_blocked_wait = false;
  ProcessInputSource source = ProcessInputSource::Mcp;
};

using AutomatedDelivery = std::variant<uint64_t, PendingSubmit>;

/// Whether a human typed within the last two seconds (or the clock reads before the epoch).
bool user_is_composing(uint64_t last_human_input_millis, std::optional<uint64_t> now_millis);

/// Delivers one automated message; every refusal comes before any byte is written.
std::expected<AutomatedDelivery, AppError> deliver_automated_message(
    ProcessRegistry& registry, AutomatedMessageRequest request);

/// Sends the submitting Enter once and ends the operation. A failure after the message was
/// written is a partial delivery of the whole operation; the count is the message's bytes
/// plus one.
std::expected<uint64_t, AppError> submit_pending_enter(ProcessRegistry& registry,
                                                       PendingSubmit pending);

}  // namespace plax
