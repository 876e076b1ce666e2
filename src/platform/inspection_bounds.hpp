#pragma once

// The three ways a bounded inspection stops, with the texts callers show: shared by the
// inspection commands that run a program and the inspections that read /proc.

#include "platform/io_error.hpp"

namespace plax::platform {

inline IoError inspection_cancelled() {
  return IoError{IoErrorKind::Interrupted, "inspection cancelled"};
}

inline IoError inspection_output_limit_exceeded() {
  return IoError{IoErrorKind::InvalidData, "inspection output limit exceeded"};
}

inline IoError inspection_timed_out() {
  return IoError{IoErrorKind::TimedOut, "inspection command timed out"};
}

}  // namespace plax::platform
