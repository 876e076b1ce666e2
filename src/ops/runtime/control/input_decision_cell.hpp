#pragma once

// The once-only decision a waiting send-input call and its delivery task share: whichever
// side comes first decides, under the cell's lock, whether the input may still start.

#include <cstdint>
#include <memory>
#include <mutex>

namespace plax {

class InputDecisionCell {
 public:
  enum class State : uint8_t { Undecided, Abandoned, Queued, HandedToTerminal };

  struct Decision {
    State state = State::Undecided;
    /// The queued delivery's id.
    uint64_t delivery_id = 0;
  };

  /// Records `state` when nothing is decided yet; false (and no change) otherwise.
  bool claim_input_decision(State state, uint64_t delivery_id = 0) {
    std::lock_guard lock(mutex_);
    if (decision_.state != State::Undecided) return false;
    decision_ = Decision{state, delivery_id};
    return true;
  }
  /// The waiting side at its deadline: abandons an undecided cell; the decision as it
  /// stands afterwards.
  Decision abandon_if_undecided() {
    std::lock_guard lock(mutex_);
    if (decision_.state == State::Undecided) decision_.state = State::Abandoned;
    return decision_;
  }
  Decision read() {
    std::lock_guard lock(mutex_);
    return decision_;
  }

 private:
  // A plain mutex: the value is one assignment, so a holder can never leave it half-set.
  std::mutex mutex_;
  Decision decision_;
};

using InputDecisionCellHandle = std::shared_ptr<InputDecisionCell>;

}  // namespace plax
