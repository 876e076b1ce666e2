#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "process/terminal_patch_stream/terminal_stream_publication.hpp"

namespace plax::terminal {

/// Why a terminal's scroll-back could not be cleared.
enum class ScrollbackClearError : std::uint8_t { output_lock_poisoned };
std::string_view scrollback_clear_error_message(ScrollbackClearError error) noexcept;

/// The scroll-back clear a user asks for: clears under the output lock, counts the cleared
/// screen as a new picture, then brings the stream up to date from it.
std::expected<PatchStreamUpdate, ScrollbackClearError> clear_terminal_scrollback(
    const TerminalStreamParts& parts);

}  // namespace plax::terminal
