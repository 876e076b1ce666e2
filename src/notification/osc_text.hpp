#pragma once

// Turning OSC payload bytes into text fit to show: programs write titles and notification
// texts in any encoding and with stray controls, and a payload cut to its bound may end in
// the middle of a character.

#include <cstddef>
#include <string>
#include <string_view>

namespace plax::notification {

/// The bytes without a UTF-8 character cut off at their end.
std::string_view trim_partial_utf8(std::string_view bytes) noexcept;

/// Displayable text: invalid UTF-8 becomes U+FFFD and C0, DEL and C1 controls are removed.
/// When `truncated`, a character cut off at the end is dropped instead of replaced.
std::string clean_osc_text(std::string_view payload, bool truncated = false);

/// Appends text to `out` while `out` stays within `limit` bytes, cutting at a character
/// boundary; returns false when something had to be left out.
bool append_bounded(std::string& out, std::string_view text, std::size_t limit);

}  // namespace plax::notification
