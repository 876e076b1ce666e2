#include "process/terminal_patch_stream/patch_stream_state.hpp"

#include <utility>

namespace plax::terminal {

std::shared_ptr<TerminalPatchStreamLock> create_terminal_patch_stream(std::string terminal_id) {
  TerminalPatchStream stream;
  stream.terminal_id = std::move(terminal_id);
  return std::make_shared<TerminalPatchStreamLock>(std::move(stream));
}

void set_viewer_cursor(TerminalPatchStream& stream, std::string attach_id,
                       std::optional<std::uint64_t> next_screen_seq) {
  stream.viewers[std::move(attach_id)] = ViewerCursor{next_screen_seq};
}

std::vector<std::string> take_viewers_needing_resync(TerminalPatchStream& stream) {
  std::vector<std::string> ids;
  for (auto& [attach_id, cursor] : stream.viewers) {
    if (!cursor.synced()) continue;
    cursor.next_screen_seq.reset();
    ids.push_back(attach_id);
  }
  return ids;
}

}  // namespace plax::terminal
