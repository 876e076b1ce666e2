#pragma once

// Handing one input write to a run's writer and waiting for its one outcome.

#include <chrono>
#include <memory>
#include <string>

#include "process/pty/input_admission/pty_writer_handle.hpp"

namespace plax {

inline constexpr std::chrono::seconds kDefaultInputDeadline{10};

struct PtyInputSubmission {
  std::string payload;
  PtyInstant deadline = PtyClock::now() + kDefaultInputDeadline;
  std::shared_ptr<PtyCancellationToken> token;
  bool completes_message = false;
  PtyInterlockMode interlock_mode = PtyInterlockMode::Subject;
};

/// Queues the write under the run's input rules and waits for its outcome. An operation
/// still unanswered a second past its deadline turns the writer unhealthy: `Unhealthy`
/// when it had started writing, else `DeadlineExceeded` (indeterminate when it started
/// meanwhile).
PtyWriteOutcome submit_pty_input_write(PtyWriterHandle& handle, PtyInputSubmission submission);

}  // namespace plax
