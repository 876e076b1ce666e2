#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "process/terminal/direct/sgr_token.hpp"
#include "process/terminal/edit/grid_performer.hpp"
#include "process/terminal/edit/line_feed.hpp"
#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

/// A line of the caller's bytes: [first, second), without its CR LF.
using LineRange = std::pair<std::size_t, std::size_t>;

/// The fixed 19-character URL the control-trace probe links to.
inline constexpr std::string_view kControlTraceUrl = "https://plax.dev/ct";
static_assert(kControlTraceUrl.size() == 19);

/// Applies a batch of CR LF terminated printable-ASCII lines at the bottom of the
/// primary screen in one step; false (nothing changed) when the batch's conditions
/// do not hold.
bool print_lines(GridPerformer& performer, std::span<const std::uint8_t> bytes,
                 std::span<const LineRange> lines);

/// Prints one line of printable ASCII, then CR and a line feed.
void print_line(GridPerformer& performer, std::span<const std::uint8_t> text);

/// Writes a fixed trace text with the default pen and moves to the next line (column 0
/// with crlf, else after the text). False when the shortcut's conditions do not hold;
/// the pen may have been reset already.
bool trace_line(TerminalGrid& grid, std::string_view text, bool crlf);

/// Applies the visible result of the control-trace probe block; false when its
/// conditions do not hold (the pen may have been reset already).
bool trace_block(TerminalGrid& grid, bool crlf);

/// One token of a mode run.
struct ModeRunToken {
  enum class Kind : std::uint8_t {
    // 0 to 4: SGR kinds, as SgrToken::Kind.
    PrivateMode = 5,
    CursorStyle = 6,
    CarriageReturn = 7,
    None = 255,
  };
  /// Kind as a byte: 0 to 4 are SgrToken kinds, then the kinds above.
  std::uint8_t kind = static_cast<std::uint8_t>(Kind::None);
  /// PrivateMode: the mode and whether it is set.
  std::uint16_t mode = 0;
  bool set = false;
  /// CursorStyle: whether a parameter (always 0) was written.
  bool parameter_given = false;
  /// SGR kinds: the token to apply.
  SgrToken sgr;
  std::size_t next = 0;

  bool is(Kind k) const noexcept { return kind == static_cast<std::uint8_t>(k); }
  bool is_sgr() const noexcept { return kind <= 4; }
};

/// Recognises one token of a mode run at `pos`.
ModeRunToken tokenize_mode_run_token(std::span<const std::uint8_t> bytes, std::size_t pos);

/// The row-work record of a row retired into the scroll-back (as a scroll counts it).
RowWork retired_row_work(const RetiredRow& retired);

/// Appends a line to the scroll-back, or counts it as omitted while `omit` lasts.
void push_history_line(ScreenGrid& screen, SharedCompactLine line, std::uint64_t& omit);

/// The screen conditions of the bulk shortcuts: primary screen only, whole-screen
/// region, autowrap on, insert and newline mode off, no link, ASCII character set.
bool bulk_screen_conditions(const TerminalGrid& grid) noexcept;

}  // namespace plax::terminal
