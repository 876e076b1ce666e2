#pragma once

// Names, titles and bodies of attention entries come from programs and users; before they are
// kept and shown they lose their controls and are cut to a bounded number of characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace plax {

/// The text without control characters other than tab and line feed (U+0000..U+0008,
/// U+000B..U+001F, U+007F..U+009F), invalid UTF-8 as U+FFFD, at most `max_chars` characters
/// (not bytes) kept, then trimmed of white space at both ends. May be empty.
std::string clean_attention_text(std::string_view text, size_t max_chars);

}  // namespace plax
