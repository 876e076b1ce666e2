#pragma once

// Cuts a batch of output after its last finished synchronized update while somebody watches
// the terminal, so that the published picture is the finished redraw; the rest of the batch,
// which opens the next update, waits for the next pump call.

#include <cstdint>
#include <optional>
#include <vector>

#include "process/instance/synchronized_output_boundary.hpp"
#include "process/terminal_patch_stream/patch_stream_state.hpp"

namespace plax {

/// The part of a batch held back for the next pump call, with the batch's stop flag.
struct DeferredOutput {
  std::vector<std::uint8_t> bytes;
  bool stop = false;
};

/// Scans a fresh batch and, when it is to be cut, cuts it: the bytes after the cut are
/// returned with the batch's stop flag, and the batch keeps the bytes up to the cut with its
/// stop flag cleared. The stream's viewers are counted under its lock only when the scan found
/// a cut; a poisoned lock counts as none.
std::optional<DeferredOutput> split_synchronized_output(
    terminal::SynchronizedOutputScanner& scanner, std::vector<std::uint8_t>& batch, bool& stop,
    terminal::TerminalPatchStreamLock& stream);

}  // namespace plax
