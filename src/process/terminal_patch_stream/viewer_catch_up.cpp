#include "process/terminal_patch_stream/viewer_catch_up.hpp"

#include <limits>
#include <utility>

namespace plax::terminal {

namespace {

std::uint64_t saturating_next(std::uint64_t seq) noexcept {
  return seq == std::numeric_limits<std::uint64_t>::max() ? seq : seq + 1;
}

template <class Entry>
void push_bounded(std::deque<Entry>& ring, Entry entry, std::size_t limit) {
  ring.push_back(std::move(entry));
  while (ring.size() > limit) ring.pop_front();
}

// The walk both catch-ups share: the ring entries that bridge next .. current, in order,
// or none when they cannot. `Emit` turns a usable entry into zero or one items.
template <class Item, class Entry, class Emit>
std::optional<std::vector<Item>> walk_ring(const std::deque<Entry>& ring, std::uint64_t next,
                                           std::uint64_t current, std::uint64_t run_epoch,
                                           std::uint64_t generation, Emit emit) {
  std::vector<Item> items;
  const std::uint64_t end = saturating_next(current);
  if (end < next || next == end) return items;
  const auto matches = [&](const Entry& e) {
    return e.run_epoch == run_epoch && e.history_generation == generation;
  };
  // A viewer one step behind takes the newest entry without a walk.
  if (next == current && !ring.empty()) {
    const Entry& last = ring.back();
    if (matches(last) && last.to_screen_seq == current && last.from_screen_seq + 1 == current) {
      emit(items, last);
      return items;
    }
  }
  for (const Entry& e : ring) {
    if (!matches(e) || e.to_screen_seq < next) continue;
    if (e.from_screen_seq + 1 != next) return std::nullopt;
    emit(items, e);
    next = saturating_next(e.to_screen_seq);
    if (next == end) return items;
  }
  return std::nullopt;
}

}  // namespace

void record_history_delta(TerminalPatchStream& stream, RecordedHistoryDelta delta) {
  push_bounded(stream.recent_history_deltas, std::move(delta), stream.retention_limit);
}

void record_frame_patch(TerminalPatchStream& stream, RecordedFramePatch patch) {
  push_bounded(stream.recent_patches, std::move(patch), stream.retention_limit);
}

FramePatch frame_patch_for_viewer(const TerminalPatchStream& stream, std::string_view attach_id,
                                  const RecordedFramePatch& recorded) {
  return FramePatch{std::string(attach_id),
                    stream.terminal_id,
                    recorded.run_epoch,
                    recorded.history_generation,
                    recorded.from_screen_seq,
                    recorded.to_screen_seq,
                    recorded.ops};
}

std::optional<std::vector<FramePatch>> viewer_catch_up_patches(
    const TerminalPatchStream& stream, std::string_view attach_id, std::uint64_t next,
    std::uint64_t current, std::uint64_t run_epoch, std::uint64_t history_generation) {
  return walk_ring<FramePatch>(stream.recent_patches, next, current, run_epoch, history_generation,
                               [&](std::vector<FramePatch>& out, const RecordedFramePatch& e) {
                                 out.push_back(frame_patch_for_viewer(stream, attach_id, e));
                               });
}

std::optional<std::vector<TerminalHistoryDelta>> viewer_catch_up_history_deltas(
    const TerminalPatchStream& stream, std::string_view attach_id, std::uint64_t next,
    std::uint64_t current, std::uint64_t run_epoch, std::uint64_t history_generation) {
  return walk_ring<TerminalHistoryDelta>(
      stream.recent_history_deltas, next, current, run_epoch, history_generation,
      [&](std::vector<TerminalHistoryDelta>& out, const RecordedHistoryDelta& e) {
        if (e.change.kind == HistoryChangeKind::none) return;
        out.push_back(history_delta_for_viewer(stream.terminal_id, attach_id, e));
      });
}

void deliver_to_viewers(TerminalPatchStream& stream, std::uint64_t run_epoch,
                        std::uint64_t history_generation, std::uint64_t screen_seq,
                        PatchStreamUpdate& update) {
  std::vector<std::string> attach_ids;
  attach_ids.reserve(stream.viewers.size());
  for (const auto& [attach_id, cursor] : stream.viewers) attach_ids.push_back(attach_id);

  for (const std::string& attach_id : attach_ids) {
    ViewerCursor& cursor = stream.viewers[attach_id];
    if (!cursor.synced() || *cursor.next_screen_seq > screen_seq) continue;
    const std::uint64_t next = *cursor.next_screen_seq;
    auto patches =
        viewer_catch_up_patches(stream, attach_id, next, screen_seq, run_epoch, history_generation);
    std::optional<std::vector<TerminalHistoryDelta>> deltas;
    if (patches) {
      deltas = viewer_catch_up_history_deltas(stream, attach_id, next, screen_seq, run_epoch,
                                              history_generation);
    }
    if (!patches || !deltas) {
      cursor.next_screen_seq.reset();
      update.resync.push_back(attach_id);
      continue;
    }
    std::move(patches->begin(), patches->end(), std::back_inserter(update.frame_patches));
    std::move(deltas->begin(), deltas->end(), std::back_inserter(update.history_deltas));
    cursor.next_screen_seq = saturating_next(screen_seq);
  }
}

}  // namespace plax::terminal
