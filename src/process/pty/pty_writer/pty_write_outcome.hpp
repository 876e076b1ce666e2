#pragma once

// The one outcome of every operation given to a run's input writer.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/io_error.hpp"

namespace plax {

using PtyClock = std::chrono::steady_clock;
using PtyInstant = PtyClock::time_point;

enum class PtyWriteFailureKind : uint8_t {
  Cancelled = 0,
  DeadlineExceeded = 1,
  Io = 2,
  QueueFull = 3,
  Retired = 4,
  Unhealthy = 5,
};

/// Why an operation was refused without writing.
enum class PtyRejectReason : uint8_t {
  Cancelled = 0,
  DeadlineExceeded = 1,
  Retired = 2,
  Unhealthy = 3
};

/// `Write`: the payload was not completely written; `Flush`: it was, and the failure
/// came at or before the flush.
enum class PtyWritePhase : uint8_t { Write, Flush };

struct PtyWriteFailure {
  /// Bytes the system accepted before the failure.
  uint64_t accepted_bytes = 0;
  IoError error;
  PtyWriteFailureKind kind = PtyWriteFailureKind::Io;
  PtyWritePhase phase = PtyWritePhase::Write;
  /// The failed call may itself have moved bytes: `accepted_bytes` is a lower bound.
  bool delivery_indeterminate = false;

  friend bool operator==(const PtyWriteFailure&, const PtyWriteFailure&) = default;
};

using PtyWriteOutcome = std::expected<void, PtyWriteFailure>;

std::string_view to_text(PtyWriteFailureKind kind);
std::string_view to_text(PtyWritePhase phase);

/// A failure of `kind` with its fixed text (not for `Io` and `QueueFull`, whose text
/// comes from the cause).
PtyWriteFailure pty_write_failure(PtyWriteFailureKind kind, uint64_t accepted_bytes,
                                  PtyWritePhase phase, bool delivery_indeterminate);

/// The failure a refusal reports: nothing accepted, phase `Write`, not indeterminate.
PtyWriteFailure pty_reject_failure(PtyRejectReason reason);

/// "PTY input queue is full (...)" or "PTY protocol queue is full (...)".
PtyWriteFailure pty_queue_full_failure(bool protocol, uint64_t message_limit, uint64_t byte_limit,
                                       uint64_t request_bytes);

}  // namespace plax
