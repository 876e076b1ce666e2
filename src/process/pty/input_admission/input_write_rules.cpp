#include "process/pty/input_admission/input_write_rules.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace plax {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::string_view kMarkerSuffix =
    "an interrupted message may remain in the terminal's prompt; automated input is paused "
    "until someone presses Enter in that terminal or the process restarts";

bool is_complete_paste(std::string_view payload) {
  return payload.size() >= kPasteStart.size() + kPasteEnd.size() &&
         payload.starts_with(kPasteStart) && payload.ends_with(kPasteEnd);
}

/// Marker bookkeeping of an automated message after its write.
void update_marker(PtyWriter& writer, const PtyInputWrite& write,
                   const std::shared_ptr<PtyCancellationToken>& token, PtyWriteOutcome& outcome) {
  auto marker = writer.interrupted_message_marker().lock_ignoring_poison();
  if (outcome) {
    if (write.completes_message()) {
      if (*marker == token) marker->reset();
    } else if (!write.payload().empty()) {
      *marker = token;
    }
    return;
  }
  PtyWriteFailure& failure = outcome.error();
  const bool set = failure.delivery_indeterminate || failure.accepted_bytes > 0 || *marker == token;
  if (!set) return;
  *marker = token;
  failure.error.message = fmt::format("{}; {}", failure.error.message, kMarkerSuffix);
}

/// Writes the part of the paste framing that a cancelled paste left out; false when the
/// framing cannot be repaired (the failure text then says why).
bool recover_paste_framing(const PtyInputWrite& write, PtyInputStream& input,
                           PtyWriteFailure& failure) {
  const std::string_view payload = write.payload();
  auto unrecoverable = [&](std::string_view cause) {
    failure.error.message = fmt::format(
        "{}; bracketed paste framing could not be recovered ({}); restart this process before "
        "entering more input",
        failure.error.message, cause);
    return false;
  };
  const std::string_view body =
      payload.substr(kPasteStart.size(), payload.size() - kPasteStart.size() - kPasteEnd.size());
  if (failure.delivery_indeterminate || body.find('\x1b') != std::string_view::npos) {
    return unrecoverable("native paste progress is indeterminate");
  }
  const uint64_t accepted = failure.accepted_bytes;
  std::string missing;
  if (accepted <= kPasteStart.size() - 1) {
    missing = std::string(kPasteStart.substr(accepted)) + std::string(kPasteEnd);
  } else {
    const uint64_t before_end = payload.size() - kPasteEnd.size();
    const uint64_t end_written = accepted > before_end ? accepted - before_end : 0;
    missing = std::string(kPasteEnd.substr(end_written));
  }
  const PtyInstant deadline = std::min(PtyClock::now() + 1s, write.deadline());
  auto repaired = input.write_all_and_flush(missing, deadline, nullptr);
  if (!repaired) return unrecoverable(repaired.error().error.message);
  return true;
}

}  // namespace

bool interrupted_message_pending(PtyWriter& writer, const PtyCancellationToken* token) {
  auto marker = writer.interrupted_message_marker().lock_ignoring_poison();
  if (!*marker || !(*marker)->is_cancelled()) return false;
  return marker->get() != token;
}

std::pair<PtyWriteOutcome, bool> InputWriteRules::run(const PtyInputWrite& write,
                                                      PtyInputStream& input) {
  const std::shared_ptr<PtyWriter> writer = writer_.lock();
  const std::shared_ptr<PtyCancellationToken> token = write.cancellation_token();
  if (!writer)
    return {input.write_all_and_flush(write.payload(), write.deadline(), token.get()), false};

  // An empty write puts nothing into the prompt, so there is nothing to hold back.
  if (write.interlock_mode() == PtyInterlockMode::Subject && !write.payload().empty() &&
      interrupted_message_pending(*writer, token.get())) {
    PtyWriteFailure refusal{0, IoError{IoErrorKind::Other, std::string(kInterruptedMessagePending)},
                            PtyWriteFailureKind::Unhealthy, PtyWritePhase::Write, false};
    return {std::unexpected(std::move(refusal)), false};
  }

  PtyWriteOutcome outcome =
      input.write_all_and_flush(write.payload(), write.deadline(), token.get());
  if (token && token->is_automated_message()) update_marker(*writer, write, token, outcome);
  if (outcome && write.interlock_mode() == PtyInterlockMode::ExemptAndClears) {
    writer->interrupted_message_marker().lock_ignoring_poison()->reset();
  }
  if (outcome) return {std::move(outcome), false};

  PtyWriteFailure& failure = outcome.error();
  bool wants_unhealthy = failure.kind == PtyWriteFailureKind::DeadlineExceeded ||
                         failure.kind == PtyWriteFailureKind::Io ||
                         failure.kind == PtyWriteFailureKind::Unhealthy;
  const bool progress = failure.accepted_bytes > 0 || failure.delivery_indeterminate;
  if (failure.kind == PtyWriteFailureKind::Cancelled && writer->state() == PtyWriterState::Open &&
      is_complete_paste(write.payload()) && failure.accepted_bytes < write.payload().size() &&
      progress && !(token && token->deadline_miss_is_fatal())) {
    if (!recover_paste_framing(write, input, failure)) wants_unhealthy = true;
  }
  return {std::move(outcome), wants_unhealthy};
}

}  // namespace plax
