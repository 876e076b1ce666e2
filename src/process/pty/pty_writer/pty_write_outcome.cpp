#include "process/pty/pty_writer/pty_write_outcome.hpp"

#include <fmt/format.h>

namespace plax {

std::string_view to_text(PtyWriteFailureKind kind) {
  switch (kind) {
    case PtyWriteFailureKind::Cancelled:
      return "Cancelled";
    case PtyWriteFailureKind::DeadlineExceeded:
      return "DeadlineExceeded";
    case PtyWriteFailureKind::Io:
      return "Io";
    case PtyWriteFailureKind::QueueFull:
      return "QueueFull";
    case PtyWriteFailureKind::Retired:
      return "Retired";
    case PtyWriteFailureKind::Unhealthy:
      break;
  }
  return "Unhealthy";
}

std::string_view to_text(PtyWritePhase phase) {
  return phase == PtyWritePhase::Write ? "Write" : "Flush";
}

PtyWriteFailure pty_write_failure(PtyWriteFailureKind kind, uint64_t accepted_bytes,
                                  PtyWritePhase phase, bool delivery_indeterminate) {
  IoError error;
  switch (kind) {
    case PtyWriteFailureKind::Cancelled:
      error = {IoErrorKind::Interrupted, "Automated input cancelled"};
      break;
    case PtyWriteFailureKind::DeadlineExceeded:
      error = {IoErrorKind::TimedOut, "PTY input delivery deadline exceeded"};
      break;
    case PtyWriteFailureKind::Io:
      error = {IoErrorKind::Other, "failed to write whole PTY input buffer"};
      break;
    case PtyWriteFailureKind::QueueFull:
      error = {IoErrorKind::Other, "PTY queue is full"};
      break;
    case PtyWriteFailureKind::Retired:
      error = {IoErrorKind::Other, "PTY writer retired"};
      break;
    case PtyWriteFailureKind::Unhealthy:
      error = {IoErrorKind::Other,
               "PTY writer owner is unhealthy; restart this process before entering more input"};
      break;
  }
  return PtyWriteFailure{accepted_bytes, std::move(error), kind, phase, delivery_indeterminate};
}

PtyWriteFailure pty_reject_failure(PtyRejectReason reason) {
  static constexpr PtyWriteFailureKind kKinds[] = {
      PtyWriteFailureKind::Cancelled, PtyWriteFailureKind::DeadlineExceeded,
      PtyWriteFailureKind::Retired, PtyWriteFailureKind::Unhealthy};
  return pty_write_failure(kKinds[static_cast<size_t>(reason)], 0, PtyWritePhase::Write, false);
}

PtyWriteFailure pty_queue_full_failure(bool protocol, uint64_t message_limit, uint64_t byte_limit,
                                       uint64_t request_bytes) {
  PtyWriteFailure failure =
      pty_write_failure(PtyWriteFailureKind::QueueFull, 0, PtyWritePhase::Write, false);
  failure.error.message =
      fmt::format("PTY {} queue is full (message_limit={}, byte_limit={}, request_bytes={})",
                  protocol ? "protocol" : "input", message_limit, byte_limit, request_bytes);
  return failure;
}

}  // namespace plax
