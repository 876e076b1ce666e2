#include "process/terminal/grid/screen_grid.hpp"

#include <algorithm>

namespace plax::terminal {

std::string_view invalidation_cause_name(GridInvalidationCause cause) noexcept {
  switch (cause) {
    case GridInvalidationCause::active_screen_sync:
      return "active-screen-sync";
    case GridInvalidationCause::normal_screen_sync:
      return "normal-screen-sync";
    case GridInvalidationCause::resize_reflow:
      return "resize-reflow";
    case GridInvalidationCause::full_reset:
      return "full-reset";
    case GridInvalidationCause::clear_scrollback:
      return "clear-scrollback";
    case GridInvalidationCause::none:
      break;
  }
  return {};
}

ScreenGrid new_screen_grid(std::uint16_t rows, std::uint16_t cols) {
  const std::uint16_t r = std::max<std::uint16_t>(rows, 1);
  const std::uint16_t c = std::max<std::uint16_t>(cols, 1);
  ScreenGrid screen;
  screen.rows.reserve(r);
  screen.row_map.reserve(r);
  for (std::uint16_t i = 0; i < r; ++i) {
    screen.rows.push_back(GridRow::blank(c));
    screen.row_map.push_back(i);
  }
  screen.screen_rows = r;
  screen.scroll_top = 0;
  screen.scroll_bottom = static_cast<std::uint16_t>(r - 1);
  return screen;
}

}  // namespace plax::terminal
