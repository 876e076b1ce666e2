#pragma once

// The whole picture of a process's terminal that a viewer starts over from: the screen with
// its cursor, modes and title, the history above it and the frame's identity. While viewers
// are attached it agrees with what the patch stream has sent them.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "error.hpp"
#include "process/instance/process_instance.hpp"
#include "process/terminal/publication/terminal_document.hpp"
#include "process/terminal_patch_stream/patch_stream_state.hpp"

namespace plax {

inline constexpr std::string_view kTerminalDocumentStage = "get_terminal_document_inner";

/// The terminal document of `instance` (its lock held by the caller; never taken here). With
/// viewers attached to `stream`, the picture the stream holds back for an open
/// synchronized-output block is used, else the stream's baseline when it is this very frame, so
/// that a snapshot equals what the stream sent. A poisoned stream leaves the document as built; the
/// output and history lock errors come back as they are. A failure thrown on the way is logged with
/// the terminal's diagnostics and goes on to the caller.
std::expected<terminal::TerminalDocumentHeader, AppError> get_terminal_document_inner(
    ProcessInstance& instance, const std::shared_ptr<terminal::TerminalPatchStreamLock>& stream,
    int64_t terminal_id);

}  // namespace plax
