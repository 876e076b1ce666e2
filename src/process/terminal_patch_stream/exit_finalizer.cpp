#include "process/terminal_patch_stream/exit_finalizer.hpp"

#include <stdexcept>
#include <utility>

#include "process/terminal_patch_stream/stream_finalisation.hpp"

namespace plax::terminal {

ExitPatchFanout exit_patch_fanout(const PatchStreamUpdate& update) {
  ExitPatchFanout fanout;
  for (const FramePatch& patch : update.frame_patches) {
    fanout.patches.push_back(ExitFanoutPatch{patch.attach_id, patch.run_epoch,
                                             patch.from_screen_seq, patch.to_screen_seq,
                                             patch.ops.size()});
  }
  fanout.patch_count = fanout.patches.size();
  fanout.invalidated_attach_ids = update.resync;
  return fanout;
}

PatchStreamExitFinalizer::PatchStreamExitFinalizer(TerminalStreamParts parts, Deliver deliver)
    : parts_(std::move(parts)), deliver_(std::move(deliver)) {}

ExitPatchFanout PatchStreamExitFinalizer::finalize_for_exit(const nlohmann::ordered_json& details) {
  PatchStreamUpdate update;
  try {
    update = finalize_terminal_patch_stream_for_exit(parts_, details);
  } catch (const std::logic_error&) {
    return {};
  }
  ExitPatchFanout fanout = exit_patch_fanout(update);
  if (deliver_ && !update.empty()) deliver_(std::move(update));
  return fanout;
}

}  // namespace plax::terminal
