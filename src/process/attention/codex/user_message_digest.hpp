#pragma once

// The fingerprint of a message a user typed, so that the same message recorded in two places
// (with other line ends or surrounding blanks) compares equal.

#include <array>
#include <cstdint>
#include <string_view>

namespace plax::attention {

using UserMessageDigest = std::array<std::uint8_t, 32>;

/// SHA-256 of the text after "\r\n" and then every remaining "\r" become "\n" and leading and
/// trailing Unicode white space is removed.
UserMessageDigest user_message_digest(std::string_view text);

}  // namespace plax::attention
