#include "process/terminal_patch_stream/scrollback_clear_publication.hpp"

#include <limits>

#include "process/terminal/publication/scrollback_clear.hpp"
#include "process/terminal_patch_stream/stream_finalisation.hpp"

namespace plax::terminal {

std::string_view scrollback_clear_error_message(ScrollbackClearError error) noexcept {
  switch (error) {
    case ScrollbackClearError::output_lock_poisoned:
      return kOutputLockPoisoned;
  }
  return kOutputLockPoisoned;
}

std::expected<PatchStreamUpdate, ScrollbackClearError> clear_terminal_scrollback(
    const TerminalStreamParts& parts) {
  {
    auto out = parts.output->lock();
    if (!out) return std::unexpected(ScrollbackClearError::output_lock_poisoned);
    TerminalGrid& grid = (*out)->grid;
    clear_grid_scrollback(grid);
    // Viewers follow pictures by sequence; the cleared screen is a new one.
    if (grid.update_count != std::numeric_limits<std::uint64_t>::max()) ++grid.update_count;
  }
  return sync_terminal_patch_stream_from_current_output(parts);
}

}  // namespace plax::terminal
