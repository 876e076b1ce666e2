#include "process/terminal/grid/rendered_row.hpp"

#include "common/unicode_text.hpp"

#include <algorithm>

namespace plax::terminal {

namespace {

constexpr std::size_t kMaxWidth = 0xFFFF;

// The single byte a simple cell contributes, or -1 when the cell is not simple.
int simple_byte(const GridCell& c) {
  if (c.wide || c.wide_spacer || c.link) return -1;
  if (c.inline_char) return c.inline_code < 0x80 ? c.inline_code : -1;
  const std::string_view t = c.text.view();
  if (t.empty()) return ' ';
  if (t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x80) return t[0];
  return -1;
}

void append_contribution(std::string& out, const GridCell& c) {
  if (c.has_content()) {
    c.append_content(out);
  } else {
    out.push_back(' ');
  }
}

}  // namespace

RenderedRow render_grid_row(const GridRow& row) {
  const std::size_t n = row.cells.size();
  if (row.lazily_blank) {
    const std::size_t w = std::clamp<std::size_t>(n, 1, kMaxWidth);
    return RenderedRow{
        {LineRun{std::string(w, ' '), std::nullopt, CellStyle{}, static_cast<std::uint16_t>(w)}},
        row.wrapped};
  }
  if (row.complex_cells == 0) {
    LineRun run;
    run.text.reserve(n);
    for (const GridCell& c : row.cells) append_contribution(run.text, c);
    run.width = clamp16(n);
    return RenderedRow{{std::move(run)}, row.wrapped};
  }
  if (row.linked_cells == 0 && row.wide_cells == 0 && row.styled_cells > 0) {
    return render_uniform_row(row.cells, row.wrapped);
  }
  return render_row_runs(row.cells, row.wrapped);
}

RenderedRow render_uniform_row(std::span<const GridCell> cells, bool wrapped) {
  if (cells.empty()) return render_row_runs(cells, wrapped);
  const GridCell& first = cells.front();
  if (first.wide || first.wide_spacer || first.link) return render_row_runs(cells, wrapped);
  LineRun run;
  run.style = first.style;
  run.text.reserve(cells.size());
  for (const GridCell& c : cells) {
    if (!(c.style == first.style) || c.wide || c.wide_spacer || c.link) {
      return render_row_runs(cells, wrapped);
    }
    if (c.inline_char) {
      text::append_utf8(run.text, c.inline_code);
    } else if (const std::string_view t = c.text.view(); t.empty()) {
      run.text.push_back(' ');
    } else if (t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x80) {
      run.text.push_back(t[0]);
    } else {
      return render_row_runs(cells, wrapped);
    }
  }
  run.width = clamp16(cells.size());
  return RenderedRow{{std::move(run)}, wrapped};
}

RenderedRow render_row_runs(std::span<const GridCell> cells, bool wrapped) {
  RenderedRow out;
  out.wrapped = wrapped;
  bool extendable = false;
  std::size_t i = 0;
  std::string text;
  while (i < cells.size()) {
    const GridCell& c = cells[i];
    if (c.wide_spacer) {
      ++i;
      continue;
    }
    if (int b = simple_byte(c); b >= 0) {
      text.clear();
      std::size_t j = i;
      while (j < cells.size() && cells[j].style == c.style) {
        const int bj = simple_byte(cells[j]);
        if (bj < 0) break;
        text.push_back(static_cast<char>(bj));
        ++j;
      }
      const std::size_t count = j - i;
      if (extendable && !out.runs.empty() && out.runs.back().style == c.style &&
          !out.runs.back().link) {
        out.runs.back().text.append(text);
      } else {
        out.runs.push_back(LineRun{text, std::nullopt, c.style, 0});
      }
      out.runs.back().width = sat_add16(out.runs.back().width, count);
      extendable = true;
      i = j;
      continue;
    }
    text.clear();
    append_contribution(text, c);
    const std::uint16_t width = c.wide ? 2 : 1;
    const bool single = !c.wide && count_code_points(text) == 1;
    const bool same_link =
        !out.runs.empty() &&
        (out.runs.back().link ? (c.link && *out.runs.back().link == c.link.uri()) : !c.link);
    if (extendable && single && same_link && out.runs.back().style == c.style) {
      out.runs.back().text.append(text);
      out.runs.back().width = sat_add16(out.runs.back().width, 1);
    } else {
      std::optional<std::string> link;
      if (c.link) link = std::string(c.link.uri());
      out.runs.push_back(LineRun{text, std::move(link), c.style, width});
      extendable = single;
    }
    ++i;
  }
  return out;
}

}  // namespace plax::terminal
