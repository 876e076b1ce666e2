#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "process/terminal/direct/direct_profile.hpp"
#include "process/terminal/direct/direct_step.hpp"
#include "process/terminal/direct/sgr_token.hpp"
#include "process/terminal/edit/grid_performer.hpp"

namespace plax::terminal {

// Larger output shapes that programs repeat, each applied as one change. A handler
// either takes its whole shape or declines without changing anything; `profile` is
// null on the unprofiled path.

/// ESC [0m ESC [39;49m ESC [?25h ESC [?7h CR, repeated N >= 1 times.
inline constexpr std::string_view kResetIdiom = "\x1b[0m\x1b[39;49m\x1b[?25h\x1b[?7h\r";
/// ESC [39m ESC [49m ESC [0m ESC [0 SP q ESC [?25h ESC [?2026l ESC [?2026h CR CR, repeated.
inline constexpr std::string_view kFrameIdiom =
    "\x1b[39m\x1b[49m\x1b[0m\x1b[0 q\x1b[?25h\x1b[?2026l\x1b[?2026h\r\r";
static_assert(kResetIdiom.size() == 24 && kFrameIdiom.size() == 43);

DirectStep ingest_reset_idiom(std::span<const std::uint8_t> bytes, std::size_t pos,
                              GridPerformer& performer, DirectIngestProfile* profile);
DirectStep ingest_frame_idiom(std::span<const std::uint8_t> bytes, std::size_t pos,
                              GridPerformer& performer, DirectIngestProfile* profile);
/// The diagnostic control-trace probe block (CR LF and LF variants).
DirectStep ingest_control_trace(std::span<const std::uint8_t> bytes, std::size_t pos,
                                GridPerformer& performer, DirectIngestProfile* profile);
/// The four single trace lines of the probe.
DirectStep ingest_control_trace_line(std::span<const std::uint8_t> bytes, std::size_t pos,
                                     GridPerformer& performer, DirectIngestProfile* profile);
/// A run of cursor-visibility, autowrap, synchronized-output, colour-scheme-report and
/// cursor-style changes mixed with SGR and CR, folded into one update.
DirectStep ingest_mode_run(std::span<const std::uint8_t> bytes, std::size_t pos,
                           GridPerformer& performer, DirectIngestProfile* profile);
/// Whole CR LF lines of SGR sequences and printable ASCII written below the cursor in
/// one batch while the screen scrolls.
DirectStep ingest_styled_rows(std::span<const std::uint8_t> bytes, std::size_t pos,
                              GridPerformer& performer, DirectIngestProfile* profile);

/// While open (one direct run over one input), ingest_styled_rows remembers where its
/// row count last fell short and declines later starts before that point without
/// counting again.
class StyledRowScanScope {
 public:
  StyledRowScanScope() noexcept;
  ~StyledRowScanScope();
  StyledRowScanScope(const StyledRowScanScope&) = delete;
  StyledRowScanScope& operator=(const StyledRowScanScope&) = delete;

 private:
  bool was_active_;
};

/// The styled-segment step of the escape handler for the SGR `first` read at `pos`:
/// SGR-then-text pieces that fit on the cursor row, written in one operation. The
/// position after the last segment's text, or none when the step is abandoned.
std::optional<std::size_t> ingest_styled_segments(std::span<const std::uint8_t> bytes,
                                                  std::size_t pos, const SgrToken& first,
                                                  GridPerformer& performer,
                                                  DirectIngestProfile* profile);

/// The screen conditions of the direct shapes on the active screen: autowrap on, insert
/// mode off, no link on the pen, ASCII character set.
bool direct_shape_conditions(const TerminalGrid& grid) noexcept;

}  // namespace plax::terminal
