#pragma once

#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "process/instance/process_diagnostics.hpp"
#include "process/terminal_patch_stream/patch_stream_state.hpp"

// The patch stream as the terminal panic diagnostics show it.

namespace plax::terminal {

/// The attached viewers (ids sorted), the position they were brought to, the picture held
/// back, how long the stream has buffered without viewers (measured against `now`) and the
/// last published picture.
nlohmann::ordered_json patch_stream_diagnostics_json(const TerminalPatchStream& stream,
                                                     std::chrono::steady_clock::time_point now);

/// The stream's entry of a process's panic records: its summary under its lock, or the
/// poisoned record when the lock is poisoned.
TerminalRecordSummary patch_stream_panic_summary(std::shared_ptr<TerminalPatchStreamLock> stream);

}  // namespace plax::terminal
