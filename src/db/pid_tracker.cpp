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
