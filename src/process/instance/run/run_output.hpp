#pragma once

// How the output of a run is collected: every start prepares its output collection here, so
// that each batch goes first to the output events (with the answers to the terminal's
// questions), then into the terminal's patch stream and out to its viewers.

#include <expected>
#include <memory>
#include <string>

#include "process/instance/output_events/output_event_links.hpp"
#include "process/instance/process_instance.hpp"
#include "process/instance/run/output_collection.hpp"
#include "process/instance/run/output_pump.hpp"

namespace plax {

/// What the output of a run reaches beyond the instance.
struct RunOutputLinks {
  /// The front end, the attention registry, the clipboard and the activity registry.
  OutputEventLinks events;
  /// The terminal's patch stream; a private one is made when absent.
  std::shared_ptr<terminal::TerminalPatchStreamLock> patch_stream;
  /// The host's delivery to the terminal's viewers; may be absent (nothing is delivered).
  std::shared_ptr<TerminalViewerDelivery> delivery;
  /// Receives every batch after the output events; may be absent.
  std::shared_ptr<OutputPumpListener> next;
};

/// Prepares the output collection of the instance's current run (instance lock held), with
/// the run's output events as the listener of its batches; the collector waits for `start()`.
/// Fails as `start_output_collection` does.
std::expected<std::shared_ptr<OutputCollection>, std::string> start_run_output(
    ProcessInstance& instance, RunOutputLinks links = {});

}  // namespace plax
