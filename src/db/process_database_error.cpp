#include "db/process_database_error.hpp"

namespace plax {

std::string ProcessDatabaseError::display() const {
  switch (kind_) {
    case Kind::Database:
      return "Database error: " + text_;
    case Kind::NotInitialized:
      return "Process database not initialized";
    case Kind::ConnectionQuarantined:
      return "Process database unavailable: connection quarantined after unresolved transaction";
    case Kind::LockPoisoned:
      return "Lock poisoned";
    case Kind::LockOrderViolation:
      return "Process database lock order violation: direct access is fenced on this thread";
    case Kind::CannotDeleteNone:
      return "Cannot delete 'None' option";
    case Kind::ValidationError:
      return "Validation error: " + text_;
    case Kind::NotFound:
      return "Not found: " + text_;
  }
  return {};
}

std::string ProcessDatabaseError::debug() const {
  switch (kind_) {
    case Kind::Database:
      return "Database(" + text_ + ")";
    case Kind::NotInitialized:
      return "NotInitialized";
    case Kind::ConnectionQuarantined:
      return "ConnectionQuarantined";
    case Kind::LockPoisoned:
      return "LockPoisoned";
    case Kind::LockOrderViolation:
      return "LockOrderViolation";
    case Kind::CannotDeleteNone:
      return "CannotDeleteNone";
    case Kind::ValidationError:
      return "ValidationError(" + text_ + ")";
    case Kind::NotFound:
      return "NotFound(" + text_ + ")";
  }
  return {};
}

}  // namespace plax
