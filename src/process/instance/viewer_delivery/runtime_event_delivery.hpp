#pragma once

// Runtime events of a run that are addressed to one viewer (the "snapshot_required"
// notice of output collection among them), delivered without ever waiting: an event the
// viewer's channel refuses ends the viewer's subscription.

#include <cstdint>
#include <optional>
#include <string>

#include "process/terminal_patch_stream/viewer_registry.hpp"

namespace plax {

/// One event for one viewer of a process.
struct TerminalRuntimeEvent {
  /// The viewer's attach id; an event without one reaches nobody.
  std::optional<std::string> attach_id;
  /// The registration the event was meant for; absent: whichever is current.
  std::optional<std::uint64_t> registration_generation;
  terminal::TerminalStatusChanged notice;
};

/// What became of one runtime event.
enum class RuntimeEventDelivery : std::uint8_t {
  delivered,
  /// No viewer key, no such viewer, or its registration was replaced meanwhile.
  dropped,
  /// Refused or closed: the viewer's subscription was ended.
  suspended,
};

/// Delivers `event` to its viewer of `process_id`: "snapshot_required" first empties the
/// viewer's pending patch and its queued patches; a refusal (budget or channel full) or a
/// closed channel removes the registration, which is told it was suspended.
RuntimeEventDelivery deliver_runtime_event(terminal::TerminalViewerRegistry& registry,
                                           std::uint64_t process_id, TerminalRuntimeEvent event);

}  // namespace plax
