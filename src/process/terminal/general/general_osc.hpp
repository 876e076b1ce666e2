#pragma once

// OSC sequences on the general path: hyperlinks change the pen; clipboard writes, colour and
// notification queries become terminal events; titles, working directory and notifications are
// left to the notification parser.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "process/terminal/edit/grid_performer.hpp"
#include "process/terminal/edit/terminal_event.hpp"
#include "vt/escape_parser.hpp"

namespace plax::terminal {

/// Base64 text of this length or more is not decoded as a clipboard write.
inline constexpr std::size_t kClipboardBase64Limit = 1'398'105;
/// Decoded clipboard text longer than this is refused.
inline constexpr std::size_t kClipboardTextLimit = 1'048'576;

/// The OSC callback: flushes the pending text, counts the sequence and applies it.
void osc_dispatch(GridPerformer& performer, const vt::OscParams& params, bool bell_terminated);

/// The event an OSC with these parameters asks for, if any (OSC 52, 4, 10, 11, 99).
std::optional<TerminalEvent> osc_query_event(const vt::OscParams& params, bool bell_terminated);

/// OSC 52 ; selection ; data: the clipboard text when the write is acceptable.
std::optional<std::string> decode_clipboard_write(std::string_view selection,
                                                  std::string_view data);

}  // namespace plax::terminal
