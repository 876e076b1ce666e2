#include "process/supervision/restart_watch/restart_pattern_skip.hpp"

#include <fmt/format.h>

namespace plax {

std::string RestartPatternSkip::display() const {
  switch (kind) {
    case Kind::InsideProtectedAppData:
      return fmt::format("watch root '{}' is inside protected app data '{}'", root,
                         protected_folder);
    case Kind::IncludesProtectedAppData:
      return fmt::format("recursive watch root '{}' would include protected app data '{}'", root,
                         protected_folder);
    case Kind::TooBroad:
      return fmt::format("recursive watch root '{}' is too broad for auto-restart watching", root);
    case Kind::InvalidGlob:
      return "invalid glob pattern";
    case Kind::AbsoluteOrEscaping:
      return "absolute paths and parent-directory escapes are not supported";
    case Kind::RootMissing:
      return fmt::format("watch root '{}' does not exist", root);
    case Kind::OutsideProject:
      return fmt::format("watch root '{}' resolves outside the project root", root);
  }
  return {};
}

}  // namespace plax
