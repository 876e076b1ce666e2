#pragma once

// The pid tracker's own connection to the main database and a copy of its
// path, each behind its own mutex. Both slots stay empty until start-up fills
// them; the tracker's queries run on the connection under its mutex,
// independently of the main database handle.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/poison_mutex.hpp"
#include "common/sqlite.hpp"

namespace plax {

/// What the pid tracker's operations report.
class PidTrackerError {
 public:
  enum class Kind {
    Database,
    LockPoisoned,
    NotInitialized,
    LaunchIdentityMismatch,
    LaunchNotAdmitted,
    ChangedDuringRecovery,
    RefusedBeforeTermination,
    StoppedAfterTermination,
    ClaimNotReleased,
    RowsOwnedByAnotherHost,
    LiveTrackedPid,
    ProcessScanFailed
  };

  PidTrackerError(sqlite::Error error)  // NOLINT: implicit, so SQLite failures convert directly
      : kind_(Kind::Database), text_(std::move(error.message)) {}

  static PidTrackerError lock_poisoned() { return PidTrackerError(Kind::LockPoisoned, {}, 0); }
  static PidTrackerError not_initialized() { return PidTrackerError(Kind::NotInitialized, {}, 0); }
  static PidTrackerError launch_identity_mismatch(int64_t pid) {
    return PidTrackerError(Kind::LaunchIdentityMismatch, {}, pid);
  }
  static PidTrackerError launch_not_admitted(int64_t process_id) {
    return PidTrackerError(Kind::LaunchNotAdmitted, {}, process_id);
  }

  static PidTrackerError changed_during_recovery(int64_t row_id) {
    return PidTrackerError(Kind::ChangedDuringRecovery, {}, row_id);
  }
  /// Nothing was terminated and every row stays; `reason` says why.
  static PidTrackerError refused_before_termination(std::string reason) {
    return PidTrackerError(Kind::RefusedBeforeTermination, std::move(reason), 0);
  }
  /// Termination had begun when `reason` stopped the cleanup; every row stays.
  static PidTrackerError stopped_after_termination(std::string reason) {
    return PidTrackerError(Kind::StoppedAfterTermination, std::move(reason), 0);
  }
  static PidTrackerError claim_not_released(int64_t row_id) {
    return PidTrackerError(Kind::ClaimNotReleased, {}, row_id);
  }
  static PidTrackerError rows_owned_by_another_host(int64_t process_id, int64_t row_count) {
    return PidTrackerError(Kind::RowsOwnedByAnotherHost, {}, process_id, row_count);
  }
  static PidTrackerError live_tracked_pid(int64_t process_id, int64_t pid) {
    return PidTrackerError(Kind::LiveTrackedPid, {}, process_id, pid);
  }
  /// The system's process table could not be read, so no row can be judged.
  static PidTrackerError process_scan_failed(std::string reason) {
    return PidTrackerError(Kind::ProcessScanFailed, std::move(reason), 0);
  }

  Kind kind() const { return kind_; }
  /// SQLite's message for `Database`, the reason for `RefusedBeforeTermination`,
  /// `StoppedAfterTermination` and `ProcessScanFailed`, else empty.
  const std::string& detail() const { return text_; }
  /// The pid (`LaunchIdentityMismatch`), the process id (`LaunchNotAdmitted`,
  /// `RowsOwnedByAnotherHost`, `LiveTrackedPid`) or the row id (`ChangedDuringRecovery`,
  /// `ClaimNotReleased`), else 0.
  int64_t id() const { return id_; }
  /// The row count (`RowsOwnedByAnotherHost`) or the pid (`LiveTrackedPid`), else 0.
  int64_t second_id() const { return second_id_; }

  /// The fixed display text of the variant.
  std::string display() const;

 private:
  PidTrackerError(Kind kind, std::string text, int64_t id, int64_t second_id = 0)
      : kind_(kind), text_(std::move(text)), id_(id), second_id_(second_id) {}

  Kind kind_;
  std::string text_;
  int64_t id_ = 0;
  int64_t second_id_ = 0;
};

template <typename T>
using PidTrackerResult = std::expected<T, PidTrackerError>;

/// The tracker's two slots; owned by the runtime state for the life of the runtime.
class PidTracker {
 public:
  PidTracker() = default;
  PidTracker(const PidTracker&) = delete;
  PidTracker& operator=(const PidTracker&) = delete;

  /// Runs `body(sqlite::Connection&)` on the tracker's connection under its mutex.
  /// `body` returns PidTrackerResult<T>. Errors before the body runs: `LockPoisoned`,
  /// `NotInitialized`. A body that unwinds poisons the mutex.
  template <typename F>
  auto with_connection(F&& body) -> std::invoke_result_t<F, sqlite::Connection&> {
    auto slot = connection_.lock();
    if (!slot) return std::unexpected(PidTrackerError::lock_poisoned());
    std::optional<sqlite::Connection>& connection = **slot;
    if (!connection) return std::unexpected(PidTrackerError::not_initialized());
    return body(*connection);
  }

  /// The recorded database path; nothing before start-up filled it. Error: `LockPoisoned`.
  PidTrackerResult<std::optional<std::string>> database_path();

  /// Puts `connection` into the connection slot, closing any earlier one.
  /// Error: `LockPoisoned` (the new connection is closed).
  PidTrackerResult<void> install_connection(sqlite::Connection connection);
  /// Replaces the recorded path. Error: `LockPoisoned`.
  PidTrackerResult<void> record_path(std::string path);

 private:
  PoisonMutex<std::optional<sqlite::Connection>> connection_;
  PoisonMutex<std::optional<std::string>> path_;
};

}  // namespace plax
