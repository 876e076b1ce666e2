#pragma once

// A run's input writer joined with the run's admission state.

#include <memory>

#include "process/pty/input_admission/input_admission_state.hpp"
#include "process/pty/pty_writer/pty_writer.hpp"
#include "process/pty/pty_writer/pty_writer_owner.hpp"

namespace plax {

/// Shared by the run's session and, after the run, by its process instance. The last
/// holder retires the writer and joins its owner thread.
struct PtyWriterHandle {
  std::shared_ptr<PtyWriter> writer;
  std::shared_ptr<InputAdmissionState> admission = std::make_shared<InputAdmissionState>();
  /// Absent when no owner was started: the writer is then unhealthy.
  std::unique_ptr<PtyWriterOwnerThread> owner;
};

}  // namespace plax
