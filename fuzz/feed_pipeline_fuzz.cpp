// Feeds arbitrary output through a process's terminal model in chunks chosen by the input and
// checks, after every chunk, that nothing grew beyond its cap (the text of one cell included)
// and that every row's counters are exact; at the end the screen must read the same as when
// the general parser alone was fed all the bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "process/terminal/agent_status.hpp"
#include "process/terminal/general/general_path.hpp"
#include "process/terminal/grid/row_queries.hpp"
#include "process/terminal/grid/row_storage.hpp"
#include "process/terminal/grid_rebuild.hpp"
#include "process/terminal/output_feed.hpp"
#include "process/terminal/terminal_output_feed.hpp"
#include "vt/cell_text_limit.hpp"
#include "vt/escape_parser.hpp"

namespace {

using namespace plax::terminal;
using plax::ProcessOutputState;

constexpr std::size_t kMaxCarryOver = 4096;
constexpr std::size_t kPendingTextCapacity = 65536;
constexpr std::size_t kLineRangeCapacity = 4096;

using plax::fuzz::check;

class NullSink final : public TerminalEventSink {
 public:
  void deliver_event(TerminalEvent) override { ++events; }
  std::uint64_t events = 0;
};

/// Says it is active for a number of calls, then stops, so both observer states are seen.
class CountingObserver final : public GridObserver {
 public:
  explicit CountingObserver(int active_calls) : left_(active_calls) {}
  bool is_active() override { return left_-- > 0; }
  void observe_text(std::string_view bytes) override { check(!bytes.empty()); }
  void observe_raw(std::string_view) override {}
  void observe_osc(std::string_view bytes, std::uint16_t, std::string_view) override {
    check(!bytes.empty());
  }

 private:
  int left_;
};

void check_screen(const ScreenGrid& s, std::uint16_t cols) {
  check(s.row_map.size() >= s.screen_rows);
  check(s.cursor_row < s.screen_rows);
  check(s.cursor_col <= cols);
  check(s.scroll_top <= s.scroll_bottom && s.scroll_bottom < s.screen_rows);
  for (const std::uint64_t index : s.row_map) check(index < s.rows.size());
  for (const GridRow& row : s.rows) {
    if (row.lazily_blank) continue;
    check(row.stats() == compute_row_stats(row));
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      check(row.cells[i].wide_spacer == (i > 0 && row.cells[i - 1].wide));
      check(row.cells[i].text.size() <= plax::vt::kMaxCellTextBytes);
    }
  }
}

void check_caps(ProcessOutputState& state, std::uint64_t saved_cap) {
  TerminalGrid& grid = state.grid;
  check(grid.carry_over.size() <= kMaxCarryOver);
  check(grid.primary.history.size() <= grid.history_limit);
  check(grid.primary.pending_lines.size() <= kMaxPendingLines);
  check(grid.pending_text.empty());
  check(grid.pending_text.capacity() <= kPendingTextCapacity);
  check(grid.line_range_scratch.empty());
  check(grid.line_range_scratch.capacity() <= kLineRangeCapacity);
  check(grid.feed_history_cap == saved_cap);
  check(general_parser(grid).osc_capacity() <= plax::vt::kMaxOscBytes);
  check(agent_status_table(grid).entries.size() <= kAgentStatusMaxEntries);
  check(state.retained_output.size() <= kRetainedOutputLimit);
  check(grid.tab_stops.size() >= grid.width());
  check_screen(grid.primary, grid.width());
  if (grid.alternate) check_screen(*grid.alternate, grid.width());
}

/// The visible screen as text, for comparing two grids fed the same bytes.
std::string visible_text(const TerminalGrid& grid) {
  const ScreenGrid& s = grid.active();
  std::string out = std::to_string(s.cursor_row) + "," + std::to_string(s.cursor_col) +
                    (grid.alternate ? "a\n" : "p\n");
  for (std::uint16_t r = 0; r < s.screen_rows; ++r) {
    const GridRow* row = s.row_at(r);
    if (row != nullptr && !row->lazily_blank) {
      out += row_plain_text(row->cells, static_cast<std::uint16_t>(row->cells.size()));
      if (row->wrapped) out += '+';
    }
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeader = 6;
  if (size < kHeader) return 0;
  const auto rows = static_cast<std::uint16_t>(1 + data[0] % 24);
  const auto cols = static_cast<std::uint16_t>(1 + data[1] % 100);
  const std::uint64_t history_limit = data[2] % 48;
  const bool profiling = (data[3] & 1) != 0;
  const bool with_sink = (data[3] & 2) != 0;
  const int observer_calls = (data[3] & 4) != 0 ? data[3] >> 3 : -1;
  const std::array<std::size_t, 2> chunk_sizes = {1U + data[4] % 64, 1U + data[5] % 512};
  const std::span<const std::uint8_t> output(data + kHeader, size - kHeader);

  ProcessOutputState state = new_process_output_state(cols, rows, history_limit);
  state.grid = new_terminal_grid(rows, cols, history_limit);
  // The screen model cannot take a double-width character one column wide.
  state.grid.pty_cols = std::max<std::uint16_t>(cols, 2);
  NullSink sink;
  CountingObserver observer(observer_calls);
  TerminalFeedMetrics metrics;

  bool print_failed = false;
  std::size_t at = 0;
  std::size_t turn = 0;
  while (at < output.size()) {
    const std::size_t n = std::min(chunk_sizes[turn++ % 2], output.size() - at);
    const std::uint64_t saved_cap = state.grid.feed_history_cap;
    const std::uint64_t prints_before = metrics.print_failures;
    feed_terminal_output(state, output.subspan(at, n), with_sink ? &sink : nullptr,
                         profiling ? &metrics : nullptr, observer_calls >= 0 ? &observer : nullptr);
    if (profiling && metrics.print_failures != prints_before) print_failed = true;
    print_failed = print_failed || state.grid.shadow_required;
    check_caps(state, saved_cap);
    at += n;
  }

  // A print failure hands the screen to the shadow model, which the general path alone
  // never does, so only grids that never failed are compared.
  if (!print_failed) {
    TerminalGrid reference = new_terminal_grid(rows, cols, history_limit);
    run_general_parser(reference, output);
    // Bytes held back as the start of an unfinished sequence or character have not reached
    // the grid yet, so the two are compared only when the output ends between sequences.
    if (state.grid.carry_over.empty() && general_parser(reference).in_ground()) {
      check(visible_text(state.grid) == visible_text(reference));
    }
  }
  return 0;
}
