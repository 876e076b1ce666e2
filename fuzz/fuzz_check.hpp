#pragma once

// The fuzz targets' invariant check: names the line of the failed check before aborting, so a
// crash report says which invariant broke.

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace plax::fuzz {

inline void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "check failed at line %u\n", static_cast<unsigned>(where.line()));
  std::abort();
}

}  // namespace plax::fuzz
