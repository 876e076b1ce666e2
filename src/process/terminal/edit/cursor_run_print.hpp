#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "process/terminal/edit/grid_performer.hpp"
#include "process/terminal/grid/row_span_writes.hpp"
#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

/// A range of printable ASCII in the input and the style it is printed with.
struct RowSegment {
  std::size_t start = 0;
  std::size_t end = 0;
  CellStyle style;
};

/// Nine batch counters that add_segment_counters adds to the feed counters.
struct SegmentCounters {
  std::uint64_t print_runs = 0;
  std::uint64_t printed_bytes = 0;
  std::uint64_t longest_run = 0;
  std::uint64_t bulk_path = 0;
  std::uint64_t bulk_row_writes = 0;
  std::uint64_t bulk_bytes_attempted = 0;
  std::uint64_t bulk_bytes_written = 0;
  std::uint64_t bulk_segments_continued = 0;
  std::uint64_t bulk_fallbacks = 0;
};

/// Prints a non-empty run of printable ASCII at the cursor, a row at a time;
/// returns the last byte printed.
std::uint8_t print_ascii_run(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                             ParseStatistics& statistics);

/// Writes the performer's pending text buffer into the grid as one run.
void flush_pending_text(GridPerformer& performer);

/// Moves the cursor as CUP (1-based) and writes one double-width character there.
bool position_and_print_wide(TerminalGrid& grid, std::uint16_t row, std::uint16_t column,
                             char32_t cp);

/// (absolute row, column) when `width` columns fit from the cursor without wrapping.
std::optional<std::pair<std::uint64_t, std::uint16_t>> fits_on_cursor_row(const TerminalGrid& grid,
                                                                          std::uint64_t width);

/// Writes styled segments of `bytes` into the cursor row in one step.
bool write_row_segments(TerminalGrid& grid, const std::uint8_t* bytes, std::size_t bytes_len,
                        std::span<const RowSegment> segments, std::uint64_t total_width,
                        std::uint64_t longest, std::uint64_t absolute_row, std::uint16_t column,
                        const CellStyle& final_pen, ParseStatistics& statistics);

/// Erase in line from the cursor (EL 0) followed by printable ASCII that fits before the
/// right margin, in one step: the text is written over the cells it covers and only the
/// cells after it are erased, which leaves the row as the erase and then the print would.
/// Declines (false, nothing changed) when the cursor waits to wrap, the text does not fit,
/// or the row holds double-width characters, a link pen or another charset is in use.
bool erase_line_and_print(TerminalGrid& grid, std::span<const std::uint8_t> text,
                          ParseStatistics& statistics);

/// Adds a batch's nine counters to the matching feed counters (saturating).
void add_segment_counters(ParseStatistics& statistics, const SegmentCounters& batch) noexcept;

}  // namespace plax::terminal
