#include "process/pty/input_admission/pty_input_submission.hpp"

#include "process/pty/input_admission/input_write_rules.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

// The writer checks the deadline before every call it makes, so an answer comes soon
// after it; this much more is allowed before the writer counts as stuck.
constexpr auto kAnswerGrace = 1s;

}  // namespace

PtyWriteOutcome submit_pty_input_write(PtyWriterHandle& handle, PtyInputSubmission submission) {
  if (!handle.writer) return std::unexpected(pty_reject_failure(PtyRejectReason::Retired));
  PtyWriter& writer = *handle.writer;
  auto [sender, receiver] = make_pty_reply_channel();
  const PtyInstant deadline = submission.deadline;
  auto write = std::make_unique<PtyInputWrite>(
      std::move(sender), std::move(submission.payload), deadline, std::move(submission.token),
      submission.completes_message, submission.interlock_mode);
  write->set_rules(std::make_shared<InputWriteRules>(handle.writer));
  const auto started = write->started_flag();
  if (auto queued = writer.submit_input(std::move(write)); !queued) {
    return std::unexpected(std::move(queued.error()));
  }

  std::optional<PtyWriteOutcome> outcome;
  switch (receiver.receive_until(deadline + kAnswerGrace, &outcome)) {
    case PtyReplyState::Received:
      return std::move(*outcome);
    case PtyReplyState::Disconnected:
      return std::unexpected(pty_reject_failure(PtyRejectReason::Retired));
    case PtyReplyState::Pending:
      break;
  }
  writer.mark_unhealthy(true);
  if (started->load()) {
    return std::unexpected(
        pty_write_failure(PtyWriteFailureKind::Unhealthy, 0, PtyWritePhase::Write, true));
  }
  return std::unexpected(
      pty_write_failure(PtyWriteFailureKind::DeadlineExceeded, 0, PtyWritePhase::Write, false));
}

}  // namespace plax
