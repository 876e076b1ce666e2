#pragma once

// The admission every close or deletion of a process holds while it runs. At most one is
// admitted per process at a time; a second attempt is refused at once, so two closes of
// one process never interleave.

#include <chrono>
#include <cstdint>
#include <expected>

#include "error.hpp"
#include "process/manager/exact_exit_delivery.hpp"
#include "process/manager/process_lifecycle_coordinator.hpp"

namespace plax {

/// How long an admission waits for the lifecycle coordinator.
inline constexpr std::chrono::seconds kCloseAdmissionDeadline{5};

/// An admitted close of one process; dropping it releases the admission.
class ProcessCloseAdmission {
 public:
  ProcessCloseAdmission(LifecycleCoordinatorHandle coordinator, int64_t process_id, uint64_t token)
      : coordinator_(std::move(coordinator)), process_id_(process_id), token_(token) {}
  ProcessCloseAdmission(ProcessCloseAdmission&& other) noexcept;
  ProcessCloseAdmission& operator=(ProcessCloseAdmission&& other) noexcept;
  ProcessCloseAdmission(const ProcessCloseAdmission&) = delete;
  ProcessCloseAdmission& operator=(const ProcessCloseAdmission&) = delete;
  ~ProcessCloseAdmission();

  int64_t process_id() const { return process_id_; }
  uint64_t token() const { return token_; }
  /// The authority with which members of this process's closing tree complete their exits.
  CloseAuthority authority() const { return CloseAuthority{process_id_, token_}; }

 private:
  friend void release_process_close_admission(ProcessCloseAdmission& admission);
  LifecycleCoordinatorHandle coordinator_;
  int64_t process_id_ = 0;
  uint64_t token_ = 0;
};

/// Admits a close of `process_id`, waiting at most 5 s for the coordinator. Refusals (the
/// message variant): "Process close lifecycle admission deadline exceeded for process {}",
/// "Process {} already has a close operation in progress".
std::expected<ProcessCloseAdmission, AppError> admit_process_close(
    const LifecycleCoordinatorHandle& coordinator, int64_t process_id);

/// Forgets the admission and its token and wakes the coordinator's waiters; an entry that
/// carries another token is left alone. A second call does nothing.
void release_process_close_admission(ProcessCloseAdmission& admission);

}  // namespace plax
