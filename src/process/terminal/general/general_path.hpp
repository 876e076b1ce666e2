#pragma once

// The general path: every byte the direct-ingest handlers decline is read by the escape-sequence
// parser, whose callbacks land here and write through the same grid performer as the direct
// path. The parser's state lives in the grid, so a sequence cut by the end of a chunk continues
// in the next run.

#include <cstdint>
#include <span>
#include <string_view>

#include "process/terminal/edit/grid_performer.hpp"
#include "process/terminal/grid/terminal_grid.hpp"
#include "vt/escape_parser.hpp"

namespace plax::terminal {

/// The grid's escape-sequence parser, created in the ground state on first use.
vt::EscapeParser& general_parser(TerminalGrid& grid);
/// Puts the grid's parser back in the ground state, dropping any partial sequence or character
/// (for a grid that is reset or rebuilt).
void reset_general_parser(TerminalGrid& grid);

/// The print callback: printable ASCII outside DEC special graphics is buffered in the pending
/// text; anything else flushes it and is printed on its own (print_failed when it cannot be
/// placed).
void print_char(GridPerformer& performer, char32_t code_point);

/// The execute callback, shared with the direct path: flushes the pending text, counts the
/// control and applies BS, HT, LF/VT/FF, CR, SO and SI to the active screen.
void execute_control(GridPerformer& performer, std::uint8_t byte);

/// The ESC callback: flushes, counts, and hands everything but ST (ESC \) to the grid.
void esc_dispatch(GridPerformer& performer, std::span<const std::uint8_t> intermediates,
                  std::uint8_t final_byte);

/// The end of every run, direct or general: flushes the pending text, trims its capacity back
/// to 65536 bytes and returns the statistics block with the flags in counter 53.
ParseStatistics finish_direct_ingest(GridPerformer& performer);

/// The thirteen row-work counters of the primary screen plus, when present, the alternate one.
RowWork total_row_work(const TerminalGrid& grid) noexcept;
/// Stores after - before (0 where the counter fell) into counters 22 to 34.
void store_row_work_growth(ParseStatistics& statistics, const RowWork& before,
                           const RowWork& after) noexcept;

/// Adapts a grid performer to the escape-sequence parser's callbacks.
class GeneralPathPerformer final : public vt::EscapePerformer {
 public:
  explicit GeneralPathPerformer(GridPerformer& performer) : performer_(performer) {}

  void print(char32_t code_point) override;
  void print_ascii(std::string_view run) override;
  void execute(std::uint8_t byte) override;
  void csi_dispatch(const vt::CsiParams& params, std::span<const std::uint8_t> intermediates,
                    bool overflow, std::uint8_t final_byte) override;
  void esc_dispatch(std::span<const std::uint8_t> intermediates, bool overflow,
                    std::uint8_t final_byte) override;
  void osc_dispatch(const vt::OscParams& params, bool bell_terminated) override;
  void osc_discarded(std::size_t stored_bytes, bool bell_terminated) override;

 private:
  GridPerformer& performer_;
};

/// Feeds bytes through the grid's escape-sequence parser into the grid with an existing
/// performer (its pending text is not flushed at the end; finish the run yourself).
void advance_general_parser(GridPerformer& performer, std::span<const std::uint8_t> bytes);

/// One complete general-path run over bytes: a fresh performer with the given event sink (none
/// for replays and rebuilds) and no observer, the parser advanced, the run finished. The result
/// carries the input length in counter 0, the row-work growth in counters 22 to 34 and the
/// flags in counter 53. A run over no bytes returns a block of zeros.
ParseStatistics run_general_parser(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                                   TerminalEventSink* event_sink = nullptr);
inline ParseStatistics run_general_parser(TerminalGrid& grid, std::string_view bytes,
                                          TerminalEventSink* event_sink = nullptr) {
  return run_general_parser(
      grid, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      event_sink);
}

}  // namespace plax::terminal
