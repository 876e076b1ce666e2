#pragma once

#include <string>

namespace plax {

/// Why a restart_when_changed pattern is not watched.
struct RestartPatternSkip {
  enum class Kind {
    InsideProtectedAppData,
    IncludesProtectedAppData,
    TooBroad,
    InvalidGlob,
    AbsoluteOrEscaping,
    RootMissing,
    OutsideProject,
  };
  Kind kind = Kind::InvalidGlob;
  /// The watch root the reason is about (empty for the pattern-level kinds).
  std::string root;
  /// The protected folder of the two app-data kinds.
  std::string protected_folder;

  std::string display() const;

  friend bool operator==(const RestartPatternSkip&, const RestartPatternSkip&) = default;
};

}  // namespace plax
