#include "process/terminal/grid/grid_invariant.hpp"

namespace plax::terminal {

void fail_invariant(const std::string& invariant) {
  throw GridInvariantError("terminal grid invariant broken: " + invariant);
}

}  // namespace plax::terminal
