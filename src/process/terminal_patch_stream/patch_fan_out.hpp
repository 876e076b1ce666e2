#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>

#include "process/terminal_patch_stream/patch_stream_state.hpp"
#include "process/terminal_patch_stream/terminal_delivery.hpp"
#include "process/terminal_patch_stream/viewer_registry.hpp"

// Hands one publication to the viewers of one process without ever waiting for them:
// frame patches are paced, history deltas and notices are admitted onto the event
// channel, and a viewer that cannot take what it is given is resynchronised, suspended
// or evicted.

namespace plax::terminal {

/// Delivers an update: all frame patches, then all history deltas, then the
/// "snapshot_required" notices of the resync list (only for a picture that was taken).
/// `now` is the instant frame pacing measures against.
void fan_out_terminal_patches(boost::asio::io_context& io, const ViewerRegistryOwner& registry,
                              std::uint64_t process_id, PatchStreamUpdate update,
                              std::chrono::steady_clock::time_point now);
void fan_out_terminal_patches(boost::asio::io_context& io, const ViewerRegistryOwner& registry,
                              std::uint64_t process_id, PatchStreamUpdate update);

/// Offers a history delta to a looked-up registration, checking first (under its
/// delivery lock) that it is still the current one; a refusal or a closed channel
/// evicts it. A registration replaced since the look-up gets nothing.
void deliver_history_delta(TerminalViewerRegistry& registry, const ViewerKey& key,
                           const ViewerRegistration& registration, TerminalHistoryDelta delta);
/// The same for a delta whose envelope may already be measured.
void deliver_history_delta(TerminalViewerRegistry& registry, const ViewerKey& key,
                           const ViewerRegistration& registration, delivery::HistoryDelta delta);

/// Sends a status notice to the notice's viewer of `process_id` when it is still
/// registered; "snapshot_required" first empties its pending patch and frame queue. A
/// refused notice or a closed channel evicts the viewer.
void deliver_terminal_status_notice(TerminalViewerRegistry& registry, std::uint64_t process_id,
                                    TerminalStatusChanged notice);

}  // namespace plax::terminal
