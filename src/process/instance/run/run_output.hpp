#pragma once

// How the output of a run is collected: every start prepares its output collection here, so
// that each batch goes first to the output events (with the answers to the terminal's
// questions) and then to whoever delivers the terminal's changes to viewers.

#include <expected>
#include <memory>
#include <string>

#include "process/instance/output_collection.hpp"
#include "process/instance/output_events/output_event_links.hpp"
#include "process/instance/output_pump.hpp"
#include "process/instance/process_instance.hpp"

namespace plax {

/// What the output of a run reaches beyond the instance.
struct RunOutputLinks {
  /// The front end, the attention registry, the clipboard and the activity registry.
  OutputEventLinks events;
  /// The terminal's patch stream; a private one is made when absent.
  std::shared_ptr<terminal::PatchStreamLock> patch_stream;
  /// Receives every batch after the output events (viewer delivery); may be absent.
  std::shared_ptr<OutputPumpListener> next;
};

/// Prepares the output collection of the instance's current run (instance lock held), with
/// the run's output events as the listener of its batches; the collector waits for `start()`.
/// Fails as `start_output_collection` does.
std::expected<std::shared_ptr<OutputCollection>, std::string> start_run_output(
    ProcessInstance& instance, RunOutputLinks links = {});

}  // namespace plax
