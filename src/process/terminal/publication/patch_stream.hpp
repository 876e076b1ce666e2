#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/poison_mutex.hpp"
#include "process/terminal/grid/row_bit_set.hpp"
#include "process/terminal/publication/patch_stream_records.hpp"
#include "process/terminal/publication/terminal_document.hpp"

namespace plax::terminal {

/// Display text of a poisoned patch stream lock.
inline constexpr std::string_view kPatchStreamLockPoisoned = "Terminal patch stream lock poisoned";
/// History deltas the retained ring keeps.
inline constexpr std::size_t kRetainedChangeCapacity = 256;

/// A monotonic instant; publication takes the current one as an argument so that
/// the detachment and synchronized-output timers can be driven without sleeping.
using StreamInstant = std::chrono::steady_clock::time_point;

/// One attached viewer. `synced` is the mark take_flagged_viewers collects: the viewer
/// follows the stream and must be told when the stream starts over.
struct ViewerEntry {
  bool synced = true;
};

/// A history delta held for viewers that catch up over a span of screen sequences.
struct RetainedChange {
  std::optional<HistoryDelta> change;
  std::uint64_t history_generation = 0;
  std::uint64_t run_epoch = 0;
  std::uint64_t from_screen_seq = 0;
  std::uint64_t to_screen_seq = 0;
};

/// A whole frame for one viewer, sent instead of a patch.
struct ViewerSnapshot {
  std::string attach_id;
  std::shared_ptr<const TerminalDocumentHeader> frame;
};

/// Tells one viewer that the stream started over at a new base.
struct ViewerReset {
  std::string attach_id;
  std::uint64_t run_epoch = 0;
  std::uint64_t screen_seq = 0;
};

/// What one publication hands to viewer delivery; the empty outcome delivers nothing.
struct TerminalPatchOutcome {
  std::vector<ViewerReset> resets;
  std::vector<ViewerSnapshot> snapshots;
  std::vector<TerminalHistoryDelta> history_deltas;
  std::vector<FramePatch> patches;

  bool empty() const noexcept {
    return resets.empty() && snapshots.empty() && history_deltas.empty() && patches.empty();
  }
};

/// A delivery waiting for its viewer.
using QueuedDelivery = std::variant<FramePatch, TerminalHistoryDelta>;

/// The per-terminal state of the patch stream, behind the patch stream lock.
struct TerminalPatchStreamState {
  std::string terminal_id;
  /// A frame with this key passes the synchronized-output gate at once.
  std::optional<FrameKey> recorded_frame_key;
  /// The frame patches are computed against; its row digests are complete.
  std::optional<TerminalDocumentHeader> base_frame;
  /// A frame held back while a synchronized-output block is open.
  std::optional<TerminalDocumentHeader> held_header;
  std::optional<StreamInstant> held_since;
  std::optional<HistoryDelta> deferred_history_delta;
  std::deque<QueuedDelivery> queued_deliveries;
  std::deque<RetainedChange> retained_changes;
  std::size_t retained_capacity = kRetainedChangeCapacity;
  std::optional<StreamInstant> detached_since;
  std::map<std::string, ViewerEntry, std::less<>> viewers;
  /// The next publication must be a snapshot.
  bool force = false;
  bool missed_while_detached = false;

  std::size_t viewer_count() const noexcept { return viewers.size(); }
};

using PatchStreamLock = PoisonMutex<TerminalPatchStreamState>;

/// A stream for a terminal with no base, no viewers and nothing held.
std::shared_ptr<PatchStreamLock> make_patch_stream(std::string terminal_id);

/// Adds a viewer (or marks it synced again after it took a snapshot).
void attach_viewer(TerminalPatchStreamState& stream, std::string_view attach_id);
/// Removes a viewer; when the last one leaves, the detachment clock starts at the
/// held frame's instant (unset when nothing is held).
void remove_viewer(TerminalPatchStreamState& stream, std::string_view attach_id);

/// Attach ids of the synced viewers; their mark is cleared.
std::vector<std::string> take_flagged_viewers(TerminalPatchStreamState& stream);

/// Publishes a frame (synchronized output clear) against the base: a reset when there
/// is no base, snapshots when forced or the frame's identity or size changed, else a
/// patch of the changed rows. History deltas still owed to viewers (retained since the
/// base, deferred, and the given one) go out with the patch. The frame becomes the new
/// base and everything held is cleared.
TerminalPatchOutcome publish_frame_against_base(TerminalPatchStreamState& stream,
                                                TerminalDocumentHeader header, bool force_snapshot,
                                                std::optional<HistoryDelta> history_delta);

/// What the fast route knows of the screen: fields, identity and the rendered rows.
struct FrameDescriptor {
  std::optional<std::uint64_t> history_anchor_line_id;
  ScreenFrameFields fields;
  std::string_view terminal_id;
  std::span<const RenderedRow> rendered_rows;
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;
  /// Rows changed since the last render; none means every row may have changed.
  const RowBitSet* dirty_rows = nullptr;
};

/// The fast route declined; the history delta comes back for the general route.
struct IncrementalRefusal {
  std::optional<HistoryDelta> history_delta;
};

/// A patch of the changed rows against the base, or a refusal whenever the stream
/// cannot follow incrementally (no base, a held frame, forced, a deferred delta, frames
/// missed while detached, or a frame of another identity, size or older sequence).
std::expected<TerminalPatchOutcome, IncrementalRefusal> build_incremental_frame_patch(
    TerminalPatchStreamState& stream, std::optional<HistoryDelta> history_delta,
    const FrameDescriptor& frame);

/// The history delta to keep for a held frame: the deferred one merged with the new one.
std::optional<HistoryDelta> record_held_frame_change(TerminalPatchStreamState& stream,
                                                     std::optional<HistoryDelta> history_delta);

/// Appends to the retained ring, dropping the oldest entries beyond its capacity.
void push_retained_change(TerminalPatchStreamState& stream, std::optional<HistoryDelta> change,
                          std::uint64_t history_generation, std::uint64_t run_epoch,
                          std::uint64_t from_screen_seq, std::uint64_t to_screen_seq);

/// One delta covering both: appended lines join when contiguous, else only their range
/// is announced; a delta of another generation replaces the older one.
std::optional<HistoryDelta> merge_history_deltas(std::optional<HistoryDelta> older,
                                                 std::optional<HistoryDelta> newer);

/// The operations that turn the base frame into the new one: changed rows, then
/// cursor, modes, buffer kind, viewport and history anchor where they differ.
std::vector<FrameOp> frame_ops_between(const TerminalDocumentHeader& base,
                                       const TerminalDocumentHeader& frame);

/// One item for one viewer.
using PatchOutcomeItem =
    std::variant<ViewerReset, ViewerSnapshot, TerminalHistoryDelta, FramePatch>;

/// The viewers of all terminals, as delivery sees them.
class PatchOutcomeReceiver {
 public:
  virtual ~PatchOutcomeReceiver() = default;
  /// Hands the item to the viewer when its registration for the terminal is still
  /// current; false when it is not (the item is dropped).
  virtual bool deliver(std::string_view terminal_id, std::string_view attach_id,
                       PatchOutcomeItem item) = 0;
};

/// Delivers an outcome's items to their viewers (resets, snapshots, history deltas, then
/// patches); returns how many were taken.
std::size_t hand_out_patch_outcome(PatchOutcomeReceiver& registry, std::string_view terminal_id,
                                   TerminalPatchOutcome outcome);

}  // namespace plax::terminal
