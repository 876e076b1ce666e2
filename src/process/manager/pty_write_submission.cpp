#include "process/manager/pty_write_submission.hpp"

#include "process/pty/input_admission/input_write_rules.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

/// How long an owner whose blocking write was cancelled has to answer.
constexpr auto kCancelGrace = 1s;

PtyReplyState default_wait(PtyReplyReceiver& receiver, PtyInstant until,
                           std::optional<PtyWriteOutcome>* out) {
  return receiver.receive_until(until, out);
}

PtyWriteFailure unhealthy(bool started) {
  return pty_write_failure(PtyWriteFailureKind::Unhealthy, 0, PtyWritePhase::Write, started);
}

PtyWriteFailure deadline_exceeded(bool started) {
  return pty_write_failure(PtyWriteFailureKind::DeadlineExceeded, 0, PtyWritePhase::Write, started);
}

}  // namespace

bool pty_write_must_complete(const PtyWriteRequest& request) {
  if (request.submit_kind != PtySubmitKind::None || request.submits || !request.token) return true;
  if (request.interlock_mode != PtyInterlockMode::Subject) return true;
  return request.token->deadline_miss_is_fatal();
}

void quarantine_pty_writer(PtyWriter& writer, bool abandon_owner) {
  writer.mark_unhealthy(abandon_owner);
}

PtyWriteResult submit_pty_write(PtyWriterHandle& handle, PtyWriteRequest request,
                                const PtyReplyWait& wait) {
  if (!handle.writer) return std::unexpected(pty_reject_failure(PtyRejectReason::Retired));
  PtyWriter& writer = *handle.writer;
  const PtyReplyWait& wait_for = wait ? wait : PtyReplyWait(default_wait);
  const PtyInstant deadline = request.deadline.value_or(PtyClock::now() + kDefaultInputDeadline);
  const bool must_complete = pty_write_must_complete(request);
  const uint64_t length = request.data.size();

  auto [sender, receiver] = make_pty_reply_channel();
  auto job =
      std::make_unique<PtyInputWrite>(std::move(sender), std::move(request.data), deadline,
                                      request.token, request.submits, request.interlock_mode);
  job->set_rules(std::make_shared<InputWriteRules>(handle.writer));
  const std::shared_ptr<const std::atomic<bool>> started = job->started_flag();
  if (auto queued = writer.submit_input(std::move(job)); !queued) {
    return std::unexpected(std::move(queued.error()));
  }

  auto finish = [&](PtyWriteOutcome outcome) -> PtyWriteResult {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    PtyWriteDelivered delivered{length, std::nullopt};
    if (request.submit_kind == PtySubmitKind::Submitting && handle.admission) {
      // A person's submitted line ends a pause of automated input after an incomplete
      // delivery; operations that began before it see the advanced sequence.
      auto fields = handle.admission->lock();
      fields->uncertain_input = false;
      ++fields->submit_sequence;
    }
    if (request.observer) delivered.stamp = PtyDeliveryStamp{PtyClock::now(), *request.observer};
    return delivered;
  };
  // Waits until `until` has truly passed: a timed wait that comes back early waits again.
  auto wait_until = [&](PtyInstant until, std::optional<PtyWriteOutcome>* out) {
    PtyReplyState state = wait_for(receiver, until, out);
    while (state == PtyReplyState::Pending && PtyClock::now() < until) {
      state = wait_for(receiver, until, out);
    }
    return state;
  };

  std::optional<PtyWriteOutcome> outcome;
  while (true) {
    const PtyReplyState state = wait_for(receiver, deadline, &outcome);
    if (state == PtyReplyState::Received) return finish(std::move(*outcome));
    if (state == PtyReplyState::Disconnected) {
      // The owner dropped the job without an answer: it is gone.
      quarantine_pty_writer(writer, true);
      return std::unexpected(unhealthy(started->load()));
    }
    if (must_complete) {
      if (PtyClock::now() < deadline) continue;
      break;
    }
    // The deadline and the started flag are decided together under the queue lock,
    // where the owner decides whether to start the job: a job reported as not
    // delivered has left the queue and can never be written later.
    const PtyInputWithdrawal withdrawal = writer.withdraw_unstarted_input(*started, deadline);
    if (withdrawal == PtyInputWithdrawal::NotDue) continue;
    if (withdrawal == PtyInputWithdrawal::Withdrawn) {
      return std::unexpected(deadline_exceeded(false));
    }
    if (withdrawal == PtyInputWithdrawal::Answered) {
      // Its refusal is on its way; an owner that never sends it is stuck.
      const PtyReplyState answer = wait_until(PtyClock::now() + kCancelGrace, &outcome);
      if (answer == PtyReplyState::Received) return finish(std::move(*outcome));
      quarantine_pty_writer(writer, true);
      return std::unexpected(deadline_exceeded(started->load()));
    }
    break;
  }

  writer.cancel_io();
  const PtyReplyState state = wait_until(PtyClock::now() + kCancelGrace, &outcome);
  if (state == PtyReplyState::Received) return finish(std::move(*outcome));
  quarantine_pty_writer(writer, true);
  if (state == PtyReplyState::Disconnected) return std::unexpected(unhealthy(started->load()));
  return std::unexpected(deadline_exceeded(started->load()));
}

}  // namespace plax
