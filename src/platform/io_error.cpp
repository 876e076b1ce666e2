#include "platform/io_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace plax {

IoErrorKind io_error_kind_from_errno(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
    case ESRCH:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case EINTR:
      return IoErrorKind::Interrupted;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    case EINVAL:
    case E2BIG:
    case ENAMETOOLONG:
      return IoErrorKind::InvalidInput;
    default:
      return IoErrorKind::Other;
  }
}

IoError IoError::from_errno(int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return IoError{io_error_kind_from_errno(error_number),
                 fmt::format("{} (os error {})", text, error_number)};
}

IoError IoError::from_errno(int error_number, std::string_view context) {
  IoError error = from_errno(error_number);
  error.message = fmt::format("{}: {}", context, error.message);
  return error;
}

}  // namespace plax
