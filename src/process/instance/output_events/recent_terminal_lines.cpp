#include "process/instance/output_events/recent_terminal_lines.hpp"

#include <algorithm>

#include "process/terminal/grid/row_queries.hpp"

namespace plax {

std::vector<std::string> recent_terminal_lines(terminal::TerminalGrid& grid, std::size_t count) {
  std::vector<std::string> screen;
  for (const auto& row : terminal::screen_rows_snapshot(grid)) {
    screen.push_back(terminal::line_text_trimmed(row.runs));
  }
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  if (screen.size() >= count) {
    return std::vector<std::string>(screen.end() - static_cast<std::ptrdiff_t>(count),
                                    screen.end());
  }

  const auto& history = grid.active().history;
  const std::size_t from_history = std::min(count - screen.size(), history.size());
  std::vector<std::string> lines;
  lines.reserve(from_history + screen.size());
  for (auto it = history.end() - static_cast<std::ptrdiff_t>(from_history); it != history.end();
       ++it) {
    lines.push_back(terminal::line_text_trimmed(terminal::expand_compact_line(**it).first));
  }
  std::move(screen.begin(), screen.end(), std::back_inserter(lines));
  return lines;
}

}  // namespace plax
