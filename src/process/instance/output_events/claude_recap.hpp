#pragma once

// The recap a Claude Code agent prints after a stretch of work ("recap: ... (disable recaps
// in /config)"), read out of its output text.

#include <optional>
#include <string>
#include <string_view>

namespace plax {

/// A recap longer than this many characters is cut to kRecapCutCharacters and "...".
inline constexpr std::size_t kRecapMaxCharacters = 240;
inline constexpr std::size_t kRecapCutCharacters = 237;

/// The last recap in `text`: the text between "recap:" and the next "(disable recaps in
/// /config)" (both in any ASCII case), white space collapsed to single spaces; a recap
/// without a letter or digit does not count.
std::optional<std::string> extract_claude_recap(std::string_view text);

}  // namespace plax
