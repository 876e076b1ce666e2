#include "process/terminal_patch_stream/stream_finalisation.hpp"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "process/instance/process_diagnostics.hpp"
#include "process/terminal_patch_stream/exit_mode_reset.hpp"
#include "process/terminal_patch_stream/frame_row_ops.hpp"
#include "process/terminal_patch_stream/patch_stream_diagnostics.hpp"

namespace plax::terminal {

namespace {

constexpr std::string_view kFinalizeStage = "finalize_terminal_patch_stream_for_exit";
constexpr std::string_view kSyncStage = "sync_terminal_patch_stream_from_current_output";

// Writes the diagnostics line of an abort inside the terminal code (inside its handler); the
// abort goes on.
void log_stream_panic_diagnostics(const TerminalStreamParts& parts, std::string_view stage,
                                  const nlohmann::ordered_json& extra) {
  TerminalPanicRecords records;
  records.output = parts.output;
  records.history = parts.history;
  records.patch_stream = patch_stream_panic_summary(parts.stream);
  plax::log_terminal_panic_diagnostics(parts.process_id, stage, std::current_exception(), records,
                                       extra);
}

template <class Step>
auto guarded(const TerminalStreamParts& parts, std::string_view stage,
             const nlohmann::ordered_json& extra, Step step) {
  try {
    return step();
  } catch (const std::logic_error&) {
    log_stream_panic_diagnostics(parts, stage, extra);
    throw;
  }
}

// Makes a picture held back by an open synchronized-output block the baseline; every synced
// viewer must come back with a snapshot.
PatchStreamUpdate promote_buffered_screen(TerminalPatchStream& stream) {
  if (!stream.buffered_screen) return {};
  TerminalScreenState screen = std::move(*stream.buffered_screen);
  stream.buffered_screen.reset();
  screen.modes.synchronized_output_mode = false;
  const ViewerFrontier held{screen.run_epoch, screen.history_generation, screen.screen_sequence};
  if (stream.baseline &&
      ViewerFrontier{stream.baseline->run_epoch, stream.baseline->history_generation,
                     stream.baseline->screen_sequence} == held) {
    stream.viewer_frontier = held;
  }
  stream.terminal_id = screen.terminal_id;
  screen.row_digests = screen_row_fingerprints(screen);
  PatchStreamUpdate update;
  update.published_run_epoch = screen.run_epoch;
  update.published_screen_seq = screen.screen_sequence;
  stream.baseline = std::move(screen);
  stream.synchronized_output_began.reset();
  stream.detached_buffering_began.reset();
  stream.force_reset_on_next_publish = false;
  stream.pending_history_change.reset();
  stream.recent_patches.clear();
  stream.recent_history_deltas.clear();
  update.resync = take_viewers_needing_resync(stream);
  return update;
}

}  // namespace

void merge_patch_stream_updates(PatchStreamUpdate& first, PatchStreamUpdate second) {
  std::move(second.frame_patches.begin(), second.frame_patches.end(),
            std::back_inserter(first.frame_patches));
  std::move(second.history_deltas.begin(), second.history_deltas.end(),
            std::back_inserter(first.history_deltas));
  std::move(second.resync.begin(), second.resync.end(), std::back_inserter(first.resync));
  if (second.published_run_epoch) {
    first.published_run_epoch = second.published_run_epoch;
    first.published_screen_seq = second.published_screen_seq;
  }
}

PatchStreamUpdate sync_terminal_patch_stream_from_current_output(const TerminalStreamParts& parts) {
  nlohmann::ordered_json extra;
  extra["process"] = parts.process_id;
  if (auto h = parts.history->lock()) extra["historyGeneration"] = (*h)->history_generation();
  return guarded(parts, kSyncStage, extra, [&] { return publish_terminal_changes(parts); });
}

PatchStreamUpdate finalize_terminal_patch_stream_for_exit(
    const TerminalStreamParts& parts, const nlohmann::ordered_json& stage_extra) {
  nlohmann::ordered_json extra;
  extra["process"] = parts.process_id;
  extra["stageExtra"] = stage_extra;
  return guarded(parts, kFinalizeStage, extra, [&] {
    PatchStreamUpdate update = publish_terminal_changes(parts);

    PatchStreamUpdate promoted;
    if (auto stream = parts.stream->lock()) promoted = promote_buffered_screen(**stream);
    merge_patch_stream_updates(update, std::move(promoted));

    bool reset = false;
    if (auto output = parts.output->lock()) reset = reset_terminal_modes_for_exit((*output)->grid);
    if (reset) merge_patch_stream_updates(update, publish_terminal_changes(parts));
    return update;
  });
}

}  // namespace plax::terminal
