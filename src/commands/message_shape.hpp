#pragma once

// Matching an error text against one of the fixed message shapes that the terminal
// layers write, so that a text is classified by what it is, not by words it contains.

#include <string_view>

namespace plax::commands {

/// Whether all of `text` has `shape`. In a shape, "{i}" stands for a decimal integer
/// with an optional minus sign, "{u}" for an unsigned decimal integer and "{*}" for any
/// text (possibly empty); every other byte stands for itself, ASCII letters in either
/// case.
bool matches_message_shape(std::string_view text, std::string_view shape);

}  // namespace plax::commands
