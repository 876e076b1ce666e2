#pragma once

#include <expected>
#include <string>
#include <utility>

#include "common/sqlite.hpp"

namespace plax {

/// What every operation on the main database handle and every typed query on it reports.
class ProcessDatabaseError {
 public:
  enum class Kind {
    Database,
    NotInitialized,
    ConnectionQuarantined,
    LockPoisoned,
    LockOrderViolation,
    CannotDeleteNone,
    ValidationError,
    NotFound,
  };

  // Implicit, so a SQLite failure converts wherever this error is expected.
  ProcessDatabaseError(sqlite::Error error)  // NOLINT(google-explicit-constructor)
      : kind_(Kind::Database), text_(std::move(error.message)), sqlite_code_(error.code) {}

  static ProcessDatabaseError database(std::string message) {
    return ProcessDatabaseError(Kind::Database, std::move(message));
  }
  static ProcessDatabaseError not_initialized() {
    return ProcessDatabaseError(Kind::NotInitialized, {});
  }
  static ProcessDatabaseError connection_quarantined() {
    return ProcessDatabaseError(Kind::ConnectionQuarantined, {});
  }
  static ProcessDatabaseError lock_poisoned() {
    return ProcessDatabaseError(Kind::LockPoisoned, {});
  }
  static ProcessDatabaseError lock_order_violation() {
    return ProcessDatabaseError(Kind::LockOrderViolation, {});
  }
  static ProcessDatabaseError cannot_delete_none() {
    return ProcessDatabaseError(Kind::CannotDeleteNone, {});
  }
  static ProcessDatabaseError validation(std::string text) {
    return ProcessDatabaseError(Kind::ValidationError, std::move(text));
  }
  static ProcessDatabaseError not_found(std::string text) {
    return ProcessDatabaseError(Kind::NotFound, std::move(text));
  }

  Kind kind() const { return kind_; }
  /// The payload text (SQLite's message, the validation text or the missing thing).
  const std::string& detail() const { return text_; }
  /// SQLite's result code for `Database` errors that came from the SQLite layer, else 0.
  int sqlite_code() const { return sqlite_code_; }

  /// The fixed display text of the variant.
  std::string display() const;
  /// The variant's name, with the payload in parentheses where it has one.
  std::string debug() const;

  friend bool operator==(const ProcessDatabaseError& a, const ProcessDatabaseError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  ProcessDatabaseError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  int sqlite_code_ = 0;
};

template <typename T>
using DbResult = std::expected<T, ProcessDatabaseError>;

}  // namespace plax
