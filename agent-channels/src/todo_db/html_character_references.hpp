#pragma once

// The character references that todo titles may carry from HTML-escaping clients.

#include <string>
#include <string_view>

namespace plax::agent_channels {

/// Decodes in one pass: "&lt;" "&gt;" "&amp;" "&apos;" "&quot;", "&nbsp;" as a plain space, and
/// "&#N;" "&#xH;" (an optional '+' before the digits) for any Unicode scalar value, 0 included.
/// Anything else keeps its '&'; decoded text is never decoded again.
std::string decode_character_references(std::string_view text);

}  // namespace plax::agent_channels
