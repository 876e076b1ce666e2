#pragma once

#include <stdexcept>
#include <string>

namespace plax::terminal {

/// Thrown when an internal invariant of the grid breaks (a cache taken twice,
/// a row map shorter than the scroll region). It aborts the operation in
/// progress; unwinding through the output lock poisons it, so the half-changed
/// grid is never trusted again.
class GridInvariantError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// Aborts the current grid operation with a message naming the broken invariant.
[[noreturn]] void fail_invariant(const std::string& invariant);

}  // namespace plax::terminal
