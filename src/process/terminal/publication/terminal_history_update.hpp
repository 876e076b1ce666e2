#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "process/terminal/grid/screen_grid.hpp"
#include "process/terminal/publication/terminal_history.hpp"

namespace plax::terminal {

/// The lines the primary screen pushed into its scroll-back since the last take.
struct GridHistoryUpdate {
  /// Oldest first.
  std::vector<SharedCompactLine> lines;
  /// Lines that scrolled off and were not retained as lines.
  std::uint64_t omitted_line_count = 0;
  /// The screen's scroll-back was invalidated since the last take.
  bool invalidated = false;
  GridInvalidationCause cause = GridInvalidationCause::none;

  /// Whether the update brings lines or omitted lines.
  bool has_lines() const noexcept { return !lines.empty() || omitted_line_count > 0; }
  /// Whether the rendered form has been computed.
  bool rendered() const noexcept { return rendered_.has_value(); }
  /// The lines as rendered rows, computed on first use and kept.
  const std::vector<SharedRenderedRow>& rendered_lines();

 private:
  std::optional<std::vector<SharedRenderedRow>> rendered_;
};

/// Drains what the screen pushed into its scroll-back since the last take.
/// Runs under the output lock.
GridHistoryUpdate take_history_update(ScreenGrid& primary);

/// Gives an update that could not be stored back to the screen, so that the next
/// take delivers its lines again (ahead of anything pushed since). Runs under the
/// output lock; returns the number of lines kept.
std::uint64_t restore_history_update(ScreenGrid& primary, GridHistoryUpdate&& update);

/// The update's lines as pending history lines in their cheapest form.
std::vector<PendingHistoryLine> pending_history_lines_from_update(GridHistoryUpdate& update);

/// Appends the lines of an update (after `skip` identities) and, when `publish` is
/// set, returns the delta that announces them to viewers.
HistoryDelta append_history_update(TerminalHistory& history, std::uint64_t skip,
                                   GridHistoryUpdate&& update, bool publish);

}  // namespace plax::terminal
