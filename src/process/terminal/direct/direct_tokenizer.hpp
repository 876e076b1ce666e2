#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "process/terminal/direct/direct_token.hpp"

namespace plax::terminal {

/// Recognises one complete sequence of the direct repertoire at `pos` (an ESC);
/// kind Unsupported for anything else, including a sequence cut off by the end.
DirectToken tokenize_direct_sequence(std::span<const std::uint8_t> bytes, std::size_t pos);

/// Decodes one printable UTF-8 character of two to four bytes at `pos`: its code
/// point and the position after it, or none (invalid, cut off, below 0x20 or C1).
std::optional<std::pair<char32_t, std::size_t>> decode_printable_char(
    std::span<const std::uint8_t> bytes, std::size_t pos);

/// The DEC private modes the direct path sets itself.
bool is_direct_private_mode(std::uint16_t mode) noexcept;

}  // namespace plax::terminal
