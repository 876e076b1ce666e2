#include "db/pid_tracker.hpp"

#include <fmt/format.h>

namespace plax {

std::string PidTrackerError::display() const {
  switch (kind_) {
    case Kind::Database:
      return "Database error: " + text_;
    case Kind::LockPoisoned:
      return "Lock poisoned";
    case Kind::NotInitialized:
      return "PID tracker not initialized";
    case Kind::LaunchIdentityMismatch:
      return fmt::format(
          "Process PID {} no longer matches its captured launch identity; registration refused",
          id_);
    case Kind::LaunchNotAdmitted:
      return fmt::format(
          "Process {} launch was not admitted because its row is missing or durable deletion has "
          "begun",
          id_);
    case Kind::ChangedDuringRecovery:
      return fmt::format("Tracked process {} changed during recovery; retry cleanup", id_);
    case Kind::RefusedBeforeTermination:
      return "Orphan cleanup refused before termination; tracking retained. " + text_;
    case Kind::StoppedAfterTermination:
      return "Orphan cleanup stopped; tracking retained. Some selected processes may already "
             "have terminated. " +
             text_;
    case Kind::ClaimNotReleased:
      return fmt::format("Tracked process row {} could not be claimed for adoption", id_);
    case Kind::RowsOwnedByAnotherHost:
      return fmt::format(
          "Process {} still has {} tracker row(s) owned by another live Plax instance", id_,
          second_id_);
    case Kind::LiveTrackedPid:
      return fmt::format(
          "Process {} still has live tracked PID {}; clean it up from Plax's orphaned-process UI "
          "before retrying close",
          id_, second_id_);
    case Kind::ProcessScanFailed:
      return "Cannot inspect running processes: " + text_;
  }
  return {};
}

PidTrackerResult<std::optional<std::string>> PidTracker::database_path() {
  auto slot = path_.lock();
  if (!slot) return std::unexpected(PidTrackerError::lock_poisoned());
  return **slot;
}

PidTrackerResult<void> PidTracker::install_connection(sqlite::Connection connection) {
  auto slot = connection_.lock();
  if (!slot) return std::unexpected(PidTrackerError::lock_poisoned());
  std::optional<sqlite::Connection>& installed = **slot;
  installed.reset();
  installed.emplace(std::move(connection));
  return {};
}

PidTrackerResult<void> PidTracker::record_path(std::string path) {
  auto slot = path_.lock();
  if (!slot) return std::unexpected(PidTrackerError::lock_poisoned());
  **slot = std::move(path);
  return {};
}

}  // namespace plax
