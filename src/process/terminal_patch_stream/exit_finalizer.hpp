#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "process/instance/instance_links.hpp"
#include "process/terminal_patch_stream/terminal_stream_publication.hpp"

// The end of a run as the process instance sees its terminal's patch stream: the stream is
// finalised, its update handed to viewer delivery and summed up for the exit record.

namespace plax::terminal {

/// The exit record's summary of an update: one entry per frame patch, and the viewers
/// that must take a snapshot.
ExitPatchFanout exit_patch_fanout(const PatchStreamUpdate& update);

/// Finalises one process's stream when its run ended. The instance holds it as its
/// TerminalExitFinalizer; `deliver` hands the update to the viewers (the patch fan-out).
class PatchStreamExitFinalizer final : public TerminalExitFinalizer {
 public:
  using Deliver = std::function<void(PatchStreamUpdate)>;

  PatchStreamExitFinalizer(TerminalStreamParts parts, Deliver deliver);

  /// An abort inside the terminal code has been logged by the finalisation and poisoned the
  /// lock it broke; it ends here with an empty summary, as the interface promises.
  ExitPatchFanout finalize_for_exit(const nlohmann::ordered_json& details) override;

 private:
  TerminalStreamParts parts_;
  Deliver deliver_;
};

}  // namespace plax::terminal
