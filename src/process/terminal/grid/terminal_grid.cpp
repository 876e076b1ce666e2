#include "process/terminal/grid/terminal_grid.hpp"

#include <algorithm>

namespace plax::terminal {

std::vector<std::uint8_t> default_tab_stops(std::uint16_t cols) {
  std::vector<std::uint8_t> stops(cols, 0);
  for (std::size_t c = 8; c < stops.size(); c += 8) stops[c] = 1;
  return stops;
}

TerminalGrid::TerminalGrid(std::uint16_t rows_in, std::uint16_t cols_in)
    : primary(new_screen_grid(rows_in, cols_in)),
      tab_stops(default_tab_stops(std::max<std::uint16_t>(cols_in, 1))),
      rows(std::max<std::uint16_t>(rows_in, 1)),
      cols(std::max<std::uint16_t>(cols_in, 1)),
      pty_rows(std::max<std::uint16_t>(rows_in, 1)),
      pty_cols(std::max<std::uint16_t>(cols_in, 1)) {}

}  // namespace plax::terminal
