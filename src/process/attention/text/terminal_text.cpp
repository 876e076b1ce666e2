#include "process/attention/text/terminal_text.hpp"

#include <algorithm>

#include "common/unicode_text.hpp"
#include "process/terminal/grid/row_queries.hpp"

namespace plax {

std::string render_row_text(const terminal::RenderedRow& row) {
  std::string text;
  for (const terminal::LineRun& run : row.runs) text.append(run.text);
  return text;
}

std::string normalize_text_lines(std::string_view input) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? input.size() : end + 1;
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    if (end < input.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(text::trim_white_space_end(line));
    start = next;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::string render_terminal_rows_text(terminal::TerminalGrid& grid) {
  std::string out;
  bool first = true;
  for (const terminal::RenderedRow& row : terminal::screen_rows_snapshot(grid)) {
    if (!first) out.push_back('\n');
    first = false;
    out.append(render_row_text(row));
  }
  return out;
}

std::vector<std::string> render_rows(std::span<const terminal::RenderedRow> rows,
                                     const TerminalRowRenderer& renderer) {
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const terminal::RenderedRow& row : rows) texts.push_back(renderer(row));
  return texts;
}

std::vector<std::string> recent_terminal_lines(terminal::TerminalGrid& grid, std::size_t count,
                                               const TerminalRowRenderer& renderer) {
  if (count == 0) return {};
  std::vector<std::string> screen = render_rows(terminal::screen_rows_snapshot(grid), renderer);
  while (!screen.empty() && screen.back().empty()) screen.pop_back();

  if (!grid.alternate && screen.size() < count) {
    const auto& history = grid.primary.history;
    const std::size_t wanted = std::min<std::size_t>(count - screen.size(), history.size());
    std::vector<terminal::RenderedRow> rows;
    rows.reserve(wanted);
    for (std::size_t i = history.size() - wanted; i < history.size(); ++i) {
      auto [runs, wrapped] = terminal::expand_compact_line(*history[i]);
      rows.push_back(terminal::RenderedRow{std::move(runs), wrapped});
    }
    std::vector<std::string> out = render_rows(rows, renderer);
    out.insert(out.end(), std::make_move_iterator(screen.begin()),
               std::make_move_iterator(screen.end()));
    return out;
  }
  if (screen.size() > count) screen.erase(screen.begin(), screen.end() - static_cast<long>(count));
  return screen;
}

}  // namespace plax
