#pragma once

#include <string>
#include <string_view>

namespace plax {

/// The category of an operating-system style error, as callers branch on it.
enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  Interrupted,
  TimedOut,
  InvalidData,
  InvalidInput,
  Other,
};

/// An operating-system style error: a category and a message text.
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;

  const std::string& display() const { return message; }

  /// The error for an `errno` value, worded as "<system text> (os error N)".
  static IoError from_errno(int error_number);
  /// Same, with the failed action put in front: "<context>: <system text> (os error N)".
  static IoError from_errno(int error_number, std::string_view context);

  friend bool operator==(const IoError&, const IoError&) = default;
};

/// The category that an `errno` value falls into.
IoErrorKind io_error_kind_from_errno(int error_number);

}  // namespace plax
