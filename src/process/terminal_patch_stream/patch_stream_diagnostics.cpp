#include "process/terminal_patch_stream/patch_stream_diagnostics.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace plax::terminal {

nlohmann::ordered_json patch_stream_diagnostics_json(const TerminalPatchStream& stream,
                                                     std::chrono::steady_clock::time_point now) {
  std::vector<std::string> ids;
  ids.reserve(stream.viewers.size());
  for (const auto& [attach_id, cursor] : stream.viewers) ids.push_back(attach_id);
  std::sort(ids.begin(), ids.end());
  const auto& frontier = stream.viewer_frontier;
  nlohmann::ordered_json json;
  const bool has_viewers = !ids.empty();
  json["attachedViewerCount"] = ids.size();
  json["attachedViewerIds"] = std::move(ids);
  json["hasAttachedViewers"] = has_viewers;
  json["viewerFrontierRunEpoch"] = frontier ? nlohmann::ordered_json(frontier->run_epoch) : nullptr;
  json["viewerFrontierScreenSeq"] =
      frontier ? nlohmann::ordered_json(frontier->screen_seq) : nullptr;
  json["bufferedDocumentExists"] = stream.buffered_screen.has_value();
  json["bufferedDocument"] =
      stream.buffered_screen ? document_position_json(*stream.buffered_screen) : nullptr;
  if (stream.detached_buffering_began) {
    const auto ago = now > *stream.detached_buffering_began
                         ? now - *stream.detached_buffering_began
                         : std::chrono::steady_clock::duration::zero();
    json["detachedBufferingBeganAgoMs"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(ago).count();
  } else {
    json["detachedBufferingBeganAgoMs"] = nullptr;
  }
  // The last published picture is the one the next patch is computed against.
  json["pinnedFrontier"] = stream.baseline ? document_position_json(*stream.baseline) : nullptr;
  return json;
}

TerminalRecordSummary patch_stream_panic_summary(std::shared_ptr<TerminalPatchStreamLock> stream) {
  if (!stream) return {};
  return [stream = std::move(stream)](std::chrono::steady_clock::time_point now) {
    auto guard = stream->lock();
    if (!guard) return poisoned_record_json();
    return patch_stream_diagnostics_json(**guard, now);
  };
}

}  // namespace plax::terminal
