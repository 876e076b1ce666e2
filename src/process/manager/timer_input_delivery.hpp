#pragma once

// Timer texts into a process: written in one piece when nobody typed meanwhile, or as a
// message whose Enter is retried while it fails for a passing reason and confirmed against
// the agent's session transcript, pressed again (at most twice) when the message did not
// arrive as a user turn.
//
// Blocking: these sleep and wait on the calling worker thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "process/manager/automated_message_delivery.hpp"

namespace plax {

/// Reads the user texts out of one line of the second transcript format.
using TranscriptLineParser = std::function<std::vector<std::string>(std::string_view)>;

/// What the timer deliveries reach beyond the registry.
struct TimerDeliveryContext {
  ProcessRegistry* registry = nullptr;
  /// Set once the manager is shutting down; absent reads as never.
  std::shared_ptr<const std::atomic<bool>> shutting_down;
  InputDeliveryLinks links;
  TranscriptLineParser second_format_parser;
};

/// Writes `text` in one piece: refused when a person typed since admission
/// ("human_input_intervened") or within the last two seconds ("user_composing").
std::expected<uint64_t, AppError> deliver_timer_input(const TimerDeliveryContext& context,
                                                      int64_t process_id, uint64_t run_epoch,
                                                      std::string text,
                                                      uint64_t expected_human_input_count,
                                                      PtyInstant deadline);

struct TimerMessage {
  int64_t process_id = 0;
  uint64_t run_epoch = 0;
  std::string text;
  uint8_t paste_policy = 1;
  /// `Mcp` or `Orchestration`.
  ProcessInputSource source = ProcessInputSource::Mcp;
  PtyInstant deadline;
  /// Retries and confirms the Enter within a 30 s window.
  bool confirm = false;
  std::optional<TranscriptWatch> transcript;
};

/// Writes a message and submits it; the delivered byte count, with the Enter.
std::expected<uint64_t, AppError> deliver_timer_message(const TimerDeliveryContext& context,
                                                        TimerMessage message);

/// Presses the owed Enter until it is written or fails for good within the pending
/// submit's confirmation window (which must be set): waits while the program is blocked,
/// pauses once when asked to, retries passing failures, then confirms by transcript. Ends
/// the operation; a failure is folded into a partial delivery of the message.
std::expected<uint64_t, AppError> submit_pending_with_window(const TimerDeliveryContext& context,
                                                             PendingSubmit& pending);

/// Whether a failed Enter may be tried again: a full queue, an expired deadline or a
/// blocked program, while the window is open, the operation unfinished, the manager not
/// shutting down and the writer still on the record's run.
bool check_timer_delivery_deadline(const TimerDeliveryContext& context,
                                   const PendingSubmit& pending, const AppError& failure,
                                   PtyInstant window_end);

/// Watches the transcript for the submitted message and presses Enter again when it did
/// not arrive; its outcome goes to the diagnostic lines only.
void confirm_submit_by_transcript(const TimerDeliveryContext& context, PendingSubmit& pending);

/// The user texts one transcript line carries (first format unless `parser` is given).
std::vector<std::string> transcript_user_texts(std::string_view line,
                                               const TranscriptLineParser* parser);

/// The text split at every Unicode white-space character, the pieces joined by one space.
std::string normalize_white_space(std::string_view text);

}  // namespace plax
