#pragma once

// One pass of a run's output collector: the chunks that are waiting (or arrive within a
// short window) become one batch, the batch is fed into the terminal model under the
// output lock, and, with the lock released, what it changed is published to the terminal
// history and the patch stream, handed on to whoever derives events from output and fanned
// out to the terminal's viewers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process/instance/agent_runtime/agent_batch_findings.hpp"
#include "process/instance/feed_output_batch.hpp"
#include "process/instance/notification_run.hpp"
#include "process/instance/output_chunk_channel.hpp"
#include "process/instance/run/synchronized_output_split.hpp"
#include "process/instance/synchronized_output_boundary.hpp"
#include "process/instance/viewer_delivery/terminal_viewer_delivery.hpp"
#include "process/manager/process_kind.hpp"
#include "process/terminal/edit/terminal_event.hpp"
#include "process/terminal_patch_stream/patch_stream_state.hpp"
#include "process/terminal_patch_stream/terminal_stream_publication.hpp"

namespace plax {

class AgentRuntimeCollector;
class StartupIdentityCapture;

/// A batch grows to at most this many bytes (plus one chunk) and this many chunks.
inline constexpr std::size_t kOutputBatchMaxBytes = 1024 * 1024;
inline constexpr std::size_t kOutputBatchMaxChunks = 1024;
/// The longest a batch waits for more output, from the start of its assembly.
inline constexpr std::chrono::milliseconds kOutputCoalesceWindow{16};
/// A chunk at least this long suggests more is coming.
inline constexpr std::size_t kOutputLargeChunkBytes = 1024;

/// Where the results of a batch go once the output lock is released. Every call comes from
/// the collector thread, with no lock of the run held.
class OutputPumpListener {
 public:
  virtual ~OutputPumpListener() = default;
  /// A batch was fed. `queries` are the questions the program asked its terminal in it,
  /// collected only when the run has an input writer to answer them.
  virtual void batch_fed(const FeedBatchOutcome& outcome,
                         std::vector<terminal::TerminalEvent> queries) = 0;
  /// What the title step of the batch just fed found, for the agent state; absent from a
  /// listener that runs no title step (the agent state then sees no title update).
  virtual std::optional<TitleFindings> title_findings() const { return std::nullopt; }
  /// What the batch published into the terminal's patch stream; the pump fans it out to
  /// the viewers right after this call.
  virtual void terminal_changes_published(const terminal::PatchStreamUpdate& update) = 0;
  /// A batch failed half-way; its bytes are not fed again and viewers must resynchronise.
  virtual void batch_failed(std::size_t first_chunk_bytes, std::string_view reason) = 0;
  /// No output arrived for a while (the collector's idle pass).
  virtual void output_idle() = 0;
  /// The run's output has ended. `pruned_programs` is the program list after the statuses
  /// that were still live were dropped; absent when none was.
  virtual void output_ended(const std::optional<std::vector<ProgramListItem>>& pruned_programs) {
    (void)pruned_programs;
  }
};

/// Everything one run's pump calls share: the run's handles, and the state the collector
/// keeps from one batch to the next.
struct OutputPumpContext {
  ProcessKind kind = ProcessKind::Command;
  OutputChunkChannel* channel = nullptr;
  /// The process id, its output, terminal history and patch stream; all four are set.
  terminal::TerminalStreamParts terminal;
  /// Hands each publication to the terminal's viewers; may be absent (nothing is fanned out).
  std::shared_ptr<TerminalViewerDelivery> delivery;
  /// The agent tool type as a byte; 255 or absent = generic.
  std::shared_ptr<std::atomic<uint8_t>> agent_tool_type_cell;
  /// Whether the run has an input writer (queries are collected only then).
  bool has_writer = false;
  bool diagnostics = false;
  std::shared_ptr<PtyReaderStats> reader_stats;
  /// May be absent: the batch is still fed and published.
  std::shared_ptr<OutputPumpListener> listener;
  /// The run's agent state, for kinds that keep one and runs it was configured for.
  std::shared_ptr<AgentRuntimeCollector> agent_runtime;
  /// Looks for the agent's session id in the first output of the run, when it asked to.
  std::shared_ptr<StartupIdentityCapture> startup_identity;

  // Kept across calls.
  /// The part of the previous batch cut after a finished synchronized update.
  std::optional<DeferredOutput> deferred;
  std::optional<std::chrono::steady_clock::time_point> last_batch_at;
  terminal::SynchronizedOutputScanner scanner;
  ProcessNotificationParser notification_parser;
};

/// Builds one batch from `received` (or from the deferred remainder, when `received` is
/// empty and one is waiting) and carries it through. True when the collector must stop:
/// the reader has ended and nothing is left, or the output lock is poisoned. When false
/// is returned with a remainder deferred, call again at once with no chunk.
bool pump_output_batch(OutputPumpContext& context, OutputChunk received);

}  // namespace plax
