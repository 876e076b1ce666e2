#pragma once

// Automated messages are text: the terminal control codes in them are removed before
// they are written, so that a message cannot drive the terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace plax {

struct StrippedText {
  std::string text;
  /// How many control units were removed.
  size_t removed = 0;
};

/// Keeps TAB, LF, CR and every character from U+0020 except DEL and the C1 controls;
/// removes control strings (DCS, SOS, OSC, PM, APC and their ESC forms) with their
/// terminator, CSI sequences, other escape sequences and every other control character,
/// each counting as one unit. `text` must be valid UTF-8.
StrippedText strip_terminal_control_codes(std::string_view text);

/// `text` with each invalid UTF-8 sequence replaced by U+FFFD, and how many were replaced.
StrippedText replace_invalid_utf8(std::string_view text);

}  // namespace plax
