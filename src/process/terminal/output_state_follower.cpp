#include "process/terminal/output_state_follower.hpp"

#include <utility>

namespace plax::terminal {
namespace {

struct FollowerSlot {
  std::unique_ptr<OutputStateFollower> follower;
};

}  // namespace

OutputStateFollower* output_state_follower(ProcessOutputState& state) noexcept {
  FollowerSlot* slot = state.grid.extensions.find<FollowerSlot>();
  return slot != nullptr ? slot->follower.get() : nullptr;
}

OutputStateFollower& set_output_state_follower(ProcessOutputState& state,
                                               std::unique_ptr<OutputStateFollower> follower) {
  FollowerSlot& slot = state.grid.extensions.get_or_create<FollowerSlot>();
  slot.follower = std::move(follower);
  return *slot.follower;
}

void notify_output_fed(ProcessOutputState& state, std::span<const std::uint8_t> bytes) {
  if (OutputStateFollower* follower = output_state_follower(state)) {
    follower->output_fed(state, bytes);
  }
}

void notify_terminal_rebuilt(ProcessOutputState& state, TerminalRebuild rebuild) {
  if (OutputStateFollower* follower = output_state_follower(state)) {
    follower->terminal_rebuilt(state, rebuild);
  }
}

void carry_output_state_follower(TerminalGrid& from, TerminalGrid& to) {
  if (FollowerSlot* kept = from.extensions.find<FollowerSlot>()) {
    to.extensions.emplace<FollowerSlot>(std::move(*kept));
  }
}

}  // namespace plax::terminal
