#include "process/instance/checkpoint/parity_model.hpp"

#include <algorithm>
#include <atomic>

#include "process/instance/output_screen_replay.hpp"
#include "process/instance/process_output_feed.hpp"

namespace plax::terminal {

namespace {

// Generations of slots made later start above every generation handed out before.
constexpr std::uint64_t kGenerationSpan = std::uint64_t{1} << 32;
std::atomic<std::uint64_t> next_generation_base{0};

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

ScreenModelRebuild rebuild_from_grid(const ProcessOutputState& state) {
  std::string replay;
  write_full_terminal_replay(replay, state.grid);
  return rebuild_screen_model_from_bytes(state.grid.rows, state.grid.cols, bytes_of(replay));
}

}  // namespace

void CheckpointSlot::output_fed(ProcessOutputState& state, std::span<const std::uint8_t> bytes) {
  feed_parity_model(state, bytes);
}

void CheckpointSlot::terminal_rebuilt(ProcessOutputState& state, TerminalRebuild rebuild) {
  if (rebuild == TerminalRebuild::cleared) {
    note_terminal_cleared(state);
  } else {
    note_terminal_rebuild(state);
  }
}

CheckpointSlot& checkpoint_slot(ProcessOutputState& state) {
  if (auto* slot = dynamic_cast<CheckpointSlot*>(output_state_follower(state))) return *slot;
  auto& slot = static_cast<CheckpointSlot&>(
      set_output_state_follower(state, std::make_unique<CheckpointSlot>()));
  slot.rebuild_generation = next_generation_base.fetch_add(kGenerationSpan);
  slot.seen_rows = state.grid.rows;
  slot.seen_cols = state.grid.cols;
  slot.seen_reset_count = state.grid.reset_count;
  return slot;
}

std::uint64_t rebuild_generation(ProcessOutputState& state) {
  CheckpointSlot& slot = checkpoint_slot(state);
  const TerminalGrid& grid = state.grid;
  if (slot.seen_rows != grid.rows || slot.seen_cols != grid.cols ||
      slot.seen_reset_count != grid.reset_count) {
    note_terminal_rebuild(state);
  }
  return slot.rebuild_generation;
}

void note_terminal_rebuild(ProcessOutputState& state) {
  CheckpointSlot& slot = checkpoint_slot(state);
  if (slot.rebuild_generation != UINT64_MAX) ++slot.rebuild_generation;
  slot.seen_rows = state.grid.rows;
  slot.seen_cols = state.grid.cols;
  slot.seen_reset_count = state.grid.reset_count;
  slot.parity_stale = true;
}

void note_terminal_cleared(ProcessOutputState& state) {
  note_terminal_rebuild(state);
  CheckpointSlot& slot = checkpoint_slot(state);
  slot.cached_history_text.reset();
  slot.cached_primary_replay.reset();
  slot.parity.emplace(rebuild_screen_model_from_bytes(state.grid.rows, state.grid.cols,
                                                      std::span<const std::uint8_t>()));
  slot.parity_stale = false;
  slot.parity_output_bytes = state.total_output_bytes;
}

void feed_parity_model(ProcessOutputState& state, std::span<const std::uint8_t> bytes) {
  CheckpointSlot& slot = checkpoint_slot(state);
  if (slot.parity_stale || !slot.parity) return;
  feed_screen_model_rebuild(*slot.parity, bytes);
  slot.parity_output_bytes = state.total_output_bytes;
}

void mark_parity_model_stale(ProcessOutputState& state) {
  checkpoint_slot(state).parity_stale = true;
}

bool parity_model_stale(ProcessOutputState& state) {
  (void)rebuild_generation(state);
  const CheckpointSlot& slot = checkpoint_slot(state);
  if (slot.parity_stale || !slot.parity) return true;
  const vt::ScreenModel& model = slot.parity->model;
  if (model.rows() != std::max<std::uint16_t>(state.grid.rows, 1) ||
      model.cols() != std::max<std::uint16_t>(state.grid.cols, 1)) {
    return true;
  }
  // Output the feed did not hand over leaves the model behind the grid.
  return slot.parity_output_bytes != state.total_output_bytes;
}

bool retained_output_replays(const ProcessOutputState& state) noexcept {
  if (state.raw_replay_invalid) return false;
  const std::uint64_t dropped =
      sat_sub(state.total_output_bytes, retained_output_bytes(state).size());
  return dropped <= state.output_bytes_at_reset;
}

ScreenModelRebuild& resync_parity_model(ProcessOutputState& state) {
  const bool stale = parity_model_stale(state);
  CheckpointSlot& slot = checkpoint_slot(state);
  if (!stale) return *slot.parity;
  if (retained_output_replays(state)) {
    // A copy: the rebuild must not see later changes of the retained output.
    const std::span<const std::uint8_t> live = retained_output_bytes(state);
    const std::vector<std::uint8_t> retained(live.begin(), live.end());
    ScreenModelRebuild rebuild =
        rebuild_screen_model_from_bytes(state.grid.rows, state.grid.cols, retained);
    slot.parity.emplace(rebuild.diverged ? rebuild_from_grid(state) : std::move(rebuild));
  } else {
    slot.parity.emplace(rebuild_from_grid(state));
  }
  slot.parity_stale = false;
  slot.parity_output_bytes = state.total_output_bytes;
  return *slot.parity;
}

}  // namespace plax::terminal
