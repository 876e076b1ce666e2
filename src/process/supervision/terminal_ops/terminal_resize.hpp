#pragma once

// Resizing the pseudo terminals of managed processes together with their terminal models.
// A resize never waits for a lock another thread holds: a busy registry, instance, master or
// terminal model is reported at once as a busy error, so a front end can simply retry.

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "error.hpp"
#include "process/instance/output_events/output_event_links.hpp"
#include "process/manager/process_manager.hpp"
#include "process/terminal_patch_stream/patch_stream_state.hpp"

namespace plax {

/// What a resize reaches beyond the registry: the terminal's patch stream, the activity
/// registry and the runtime that delivers to viewers. Each may be absent; then that step is
/// left out (no patches collected, no activity stamped, nothing delivered).
struct TerminalResizeLinks {
  std::function<std::shared_ptr<terminal::TerminalPatchStreamLock>(int64_t process_id)>
      patch_stream_of;
  std::shared_ptr<ProcessActivityRegistry> activity;
  boost::asio::io_context* io = nullptr;
};

/// Resizes the pseudo terminal and the terminal model of one process to cols x rows (each
/// raised to at least 2), stamps its activity and publishes the new picture to its viewers.
/// Busy locks give `TerminalResizeBusy`; a resize that reached the pseudo terminal is kept
/// even when a later step fails.
std::expected<void, AppError> resize_process_pty(ProcessManager& manager, int64_t process_id,
                                                 uint16_t cols, uint16_t rows,
                                                 const TerminalResizeLinks& links = {});

/// Resizes every registered process that has a pseudo terminal, one after the other; a
/// failing process does not stop the others, and every failure is reported at the end,
/// ordered by process id.
std::expected<void, AppError> resize_process_terminals(ProcessManager& manager, uint16_t cols,
                                                       uint16_t rows,
                                                       const TerminalResizeLinks& links = {});

}  // namespace plax
