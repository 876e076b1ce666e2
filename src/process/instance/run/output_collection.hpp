#pragma once

// Carries one run's output from its pseudo terminal into the terminal pipeline on two
// threads of its own: a reader that only reads (32 KiB at a time) and queues, and a
// collector that hands the queued chunks to the output pump once it is started. The
// owner joins both threads; dropping it before the start discards the output.

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event_fd.hpp"
#include "platform/unique_fd.hpp"
#include "process/instance/process_instance.hpp"
#include "process/instance/run/output_pump.hpp"

namespace plax {

/// Bytes of one read of output.
inline constexpr std::size_t kOutputReadBytes = 32 * 1024;
/// How long the collector waits for output before its idle pass.
inline constexpr std::chrono::milliseconds kCollectorIdleInterval{50};

inline constexpr std::string_view kNoPtyForOutputCollection =
    "No PTY available for output collection";
inline constexpr std::string_view kPtyReaderAlreadyTaken = "PTY reader was already taken";
/// The stage the panic diagnostics name for a failed batch.
inline constexpr std::string_view kCollectorBatchStage = "pty.collector.batch";

/// What a run's collection reaches beyond the instance.
struct OutputCollectionLinks {
  /// Receives the results of every batch; may be absent.
  std::shared_ptr<OutputPumpListener> listener;
  /// The terminal's patch stream; a private one is made when absent.
  std::shared_ptr<terminal::TerminalPatchStreamLock> patch_stream;
  /// The host's delivery to the terminal's viewers: every batch's publication and the final
  /// one at the run's exit are fanned out through it. May be absent (nothing is delivered).
  std::shared_ptr<TerminalViewerDelivery> delivery;
  /// The front end's events, among them the agent state's changes; may be absent.
  std::shared_ptr<EventEmitter> emitter;
};

class OutputCollection final : public RunOutputCollection {
 public:
  OutputCollection(const OutputCollection&) = delete;
  OutputCollection& operator=(const OutputCollection&) = delete;
  /// Ends the output, discards what is still queued and joins both threads.
  ~OutputCollection() override;

  /// Lets the collector run; only the first call counts.
  void start();
  /// Ends the output as if the terminal had closed: the reader stops at once (a process
  /// that still holds the terminal open does not keep the run going) and the collector
  /// ends after the chunks already queued. The threads are not joined here.
  void end_output() override;
  /// Waits until the collector has ended; false when `timeout` passed first.
  bool wait_until_finished(std::chrono::milliseconds timeout);
  /// Shared with the reader thread.
  const std::shared_ptr<PtyReaderStats>& reader_stats() const { return stats_; }

  struct Shared;

 private:
  friend std::expected<std::shared_ptr<OutputCollection>, std::string> start_output_collection(
      ProcessInstance& instance, OutputCollectionLinks links);
  OutputCollection() = default;

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<PtyReaderStats> stats_;
  std::thread reader_;
  std::thread collector_;
};

/// Prepares the output collection of the instance's current run (instance lock held): takes
/// the session's output reader and starts the reader thread; the collector waits for
/// `start()`. The instance's exit finaliser becomes the one of this run's patch stream. For an
/// instance with an agent state, the dispatcher is bound to the run and the collector keeps the
/// agent state up to date. The instance keeps the owner, which ends the output when the session is
/// dropped. Fails with one of the texts above or the thread's creation error.
std::expected<std::shared_ptr<OutputCollection>, std::string> start_output_collection(
    ProcessInstance& instance, OutputCollectionLinks links = {});

}  // namespace plax
