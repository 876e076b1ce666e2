#pragma once

// A terminal line as text for agents, with every stretch drawn dim enclosed in
// "[dimmed]" and "[/dimmed]". Marker texts that the line itself holds are escaped with
// a backslash: n backslashes before a marker stand for n/2 literal backslashes and a
// real marker when n is even, and for (n-1)/2 backslashes and the literal text when odd.

#include <span>
#include <string>
#include <string_view>

#include "process/terminal/grid/compact_line.hpp"

namespace plax::terminal {

inline constexpr std::string_view kDimOpenMarker = "[dimmed]";
inline constexpr std::string_view kDimCloseMarker = "[/dimmed]";

/// The line's right-trimmed text with its dim stretches marked. White space never opens
/// or closes a stretch: it joins the stretch before it.
std::string render_line_with_dim_markers(std::span<const LineRun> runs);

/// Appends `marker` to `out`, doubling the backslashes `out` ends with, and with one
/// more backslash before it when `escaped` (the marker is then literal text).
void push_dim_marker(std::string& out, std::string_view marker, bool escaped);

}  // namespace plax::terminal
