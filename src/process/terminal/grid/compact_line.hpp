#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "process/terminal/grid/cell_style.hpp"
#include "process/terminal/grid/grid_cell.hpp"

namespace plax::terminal {

/// A stretch of one style in a StyledAscii line (columns = bytes).
struct StyleSpan {
  CellStyle style;
  std::uint16_t start = 0;
  std::uint16_t length = 0;

  friend bool operator==(const StyleSpan&, const StyleSpan&) = default;
};

/// A stretch of one style and link in a LinkedAscii line.
struct LinkSpan {
  std::optional<std::string> link;
  CellStyle style;
  std::uint16_t start = 0;
  std::uint16_t length = 0;

  friend bool operator==(const LinkSpan&, const LinkSpan&) = default;
};

/// Text of one style and link; a run of more than one cell has one character per column.
struct LineRun {
  std::string text;
  std::optional<std::string> link;
  CellStyle style;
  std::uint16_t width = 0;

  friend bool operator==(const LineRun&, const LineRun&) = default;
};

/// One scroll-back line in the smallest of five forms that holds it exactly.
///
/// Immutable once built and shared by reference count between the scroll-back,
/// pending lines and history updates.
struct CompactLine {
  /// Default-style cells of one byte each, no links, no double width.
  struct Ascii {
    std::string text;
  };
  /// Printable ASCII with styles, no links, no double width.
  struct StyledAscii {
    std::string text;
    std::vector<StyleSpan> spans;
  };
  /// ASCII with links, styled blanks or control bytes, and several style/link stretches.
  struct LinkedAscii {
    std::string text;
    std::vector<LinkSpan> spans;
  };
  /// Single-code-point characters without double width.
  struct Runs {
    std::vector<LineRun> runs;
  };
  /// Everything else; the spacer after each wide cell is not stored.
  struct Cells {
    std::vector<GridCell> cells;
  };

  std::variant<Ascii, StyledAscii, LinkedAscii, Runs, Cells> form;
  bool wrapped = false;

  /// Number of columns the line covers.
  std::uint64_t column_count() const noexcept;
  /// Span count (StyledAscii, LinkedAscii) or run count (Runs); 0 otherwise.
  std::size_t span_count() const noexcept;
};

using SharedCompactLine = std::shared_ptr<const CompactLine>;

/// What cells_for_compact_line builds a line from: a blank line of n columns,
/// or a slice of cells read up to a column count.
struct CompactRowDescription {
  bool from_cells = false;
  std::uint64_t columns = 0;
  std::span<const GridCell> cells;

  static CompactRowDescription blank(std::uint64_t n) { return {false, n, {}}; }
  static CompactRowDescription slice(std::span<const GridCell> cells, std::uint64_t column_count) {
    return {true, column_count, cells};
  }
};

/// Encodes a row's cells (up to the line's end column) in the most compact form.
CompactLine encode_compact_line(std::span<const GridCell> cells, bool wrapped);
/// Encodes owned cells (already without spacers); falls back to keeping them whole.
CompactLine encode_compact_line(std::vector<GridCell>&& cells, bool wrapped);
/// Encodes a row description through cells_for_compact_line.
CompactLine encode_compact_line(const CompactRowDescription& description, bool wrapped);

/// The compact forms other than Cells, or none when only Cells fits.
std::optional<decltype(CompactLine::form)> try_compact_forms(std::span<const GridCell> cells,
                                                             bool wrapped);
/// The cells as runs of one style and link, or none (double width, multi-code-point text).
std::optional<std::vector<LineRun>> encode_runs(std::span<const GridCell> cells);
/// The cells of a row description, without spacers.
std::vector<GridCell> cells_for_compact_line(const CompactRowDescription& description,
                                             bool wrapped);

}  // namespace plax::terminal
