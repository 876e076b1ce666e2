#pragma once

#include <span>
#include <vector>

#include "process/terminal/grid/compact_line.hpp"
#include "process/terminal/grid/grid_row.hpp"

namespace plax::terminal {

/// A row as it leaves the grid: runs of text of one style and link, plus its wrap flag.
struct RenderedRow {
  std::vector<LineRun> runs;
  bool wrapped = false;

  friend bool operator==(const RenderedRow&, const RenderedRow&) = default;
};

/// Renders one row into runs, taking the cheapest form its counters allow.
RenderedRow render_grid_row(const GridRow& row);
/// One run for a uniformly styled row, else the general walk.
RenderedRow render_uniform_row(std::span<const GridCell> cells, bool wrapped);
/// The general walk: simple cells grouped, every other cell by itself unless it extends a run.
RenderedRow render_row_runs(std::span<const GridCell> cells, bool wrapped);

}  // namespace plax::terminal
