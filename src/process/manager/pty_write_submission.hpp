#pragma once

// The submitting side of a run's input writer: one input job is queued to the writer's
// owner thread under the queue's limits, waited for until its deadline, withdrawn when
// it never started, and an owner that stops answering is quarantined.
//
// Blocking: call it on a blocking worker, never on an asynchronous task thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "process/pty/input_admission/pty_writer_handle.hpp"

namespace plax {

/// The deadline of a write whose caller gives none.
inline constexpr std::chrono::seconds kDefaultInputDeadline{10};

/// How a write stands to the submission of a line.
enum class PtySubmitKind : uint8_t { None = 0, Typing = 1, Submitting = 2 };

/// The session's observer of human input, with the value taken when the write was made.
struct HumanInputObserver {
  std::shared_ptr<std::atomic<uint64_t>> handle;
  uint64_t value = 0;
};

struct PtyWriteRequest {
  std::string data;
  /// The token of the input operation the write belongs to, if any.
  std::shared_ptr<PtyCancellationToken> token;
  std::optional<HumanInputObserver> observer;
  /// The write carries the carriage return that submits a line.
  bool submits = false;
  PtySubmitKind submit_kind = PtySubmitKind::None;
  /// Now + 10 s when absent.
  std::optional<PtyInstant> deadline;
  PtyInterlockMode interlock_mode = PtyInterlockMode::Subject;
};

/// When a write carrying a human-input observer was delivered.
struct PtyDeliveryStamp {
  PtyInstant at;
  HumanInputObserver observer;
};

struct PtyWriteDelivered {
  uint64_t bytes_written = 0;
  std::optional<PtyDeliveryStamp> stamp;
};

using PtyWriteResult = std::expected<PtyWriteDelivered, PtyWriteFailure>;

/// Whether the input may have reached the terminal despite the failure.
inline bool delivery_may_have_occurred(const PtyWriteFailure& failure) {
  return failure.accepted_bytes > 0 || failure.delivery_indeterminate;
}

/// Whether a write must be carried through once queued: a write that types or submits,
/// one without an operation, or one whose operation says so. Any other write that
/// misses its deadline unstarted is withdrawn and reported as not delivered.
bool pty_write_must_complete(const PtyWriteRequest& request);

/// Waits on a reply until `deadline`; a timed wait may come back early.
using PtyReplyWait =
    std::function<PtyReplyState(PtyReplyReceiver&, PtyInstant, std::optional<PtyWriteOutcome>*)>;

/// Queues `request` to the run's writer and waits for its one outcome. Refused before
/// queueing when the writer is unhealthy or retired, or when the queue limits (64 jobs,
/// 1 MiB) would be passed. `wait` replaces the reply wait (tests use it to wake early).
PtyWriteResult submit_pty_write(PtyWriterHandle& handle, PtyWriteRequest request,
                                const PtyReplyWait& wait = {});

/// Marks the writer unhealthy once and fails everything it still holds; with
/// `abandon_owner` its owner thread, which may still be blocked, is counted as given up.
void quarantine_pty_writer(PtyWriter& writer, bool abandon_owner);

}  // namespace plax
