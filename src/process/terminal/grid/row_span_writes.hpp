#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "process/terminal/grid/screen_grid.hpp"

namespace plax::terminal {

/// One stretch of bytes written with one style by write_styled_spans.
struct StyleSpanInput {
  CellStyle style;
  std::size_t start = 0;
  std::size_t end = 0;
};

/// Writes n ASCII bytes as inline cells from `col` with the style and optional link;
/// declines (false, nothing changed) when the row is too short or a double-width
/// character is in the way.
bool write_ascii_span(GridRow& row, std::uint16_t col, const std::uint8_t* bytes, std::size_t n,
                      const CellStyle& style, const SharedLink* link);

/// write_ascii_span on the row of an absolute row number; false when the row is absent.
bool write_ascii_span_at(ScreenGrid& screen, std::uint64_t absolute_row, std::uint16_t col,
                         const std::uint8_t* bytes, std::size_t n, const CellStyle& style,
                         const SharedLink* link);

/// Writes consecutive spans of `bytes` (of length L) from `col`, each with its style.
bool write_styled_spans(GridRow& row, std::uint16_t col, const std::uint8_t* bytes, std::size_t L,
                        std::span<const StyleSpanInput> spans, std::size_t total);

/// Writes one single-width character per cell from `col`, each kept as UTF-8 text, in the
/// style and without a link; declines like write_ascii_span.
bool write_text_cells(GridRow& row, std::uint16_t col, std::span<const char32_t> code_points,
                      const CellStyle& style);

/// Adds a row work record to the screen's row-work counters (saturating).
void add_row_work(ScreenGrid& screen, const RowWork& work) noexcept;

}  // namespace plax::terminal
