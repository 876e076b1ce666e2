#pragma once

// Whether a run epoch may follow the current one: the same run, or the very next.

#include <cstdint>

namespace plax {

enum class RunEpochAcceptance { Refused, Accepted, AcceptedWithReset };

/// Epoch 0 is never a run; anything follows "no run yet"; after the largest epoch comes 1.
constexpr RunEpochAcceptance accept_run_epoch(uint64_t requested, uint64_t current) {
  if (requested == 0) return RunEpochAcceptance::Refused;
  if (current == 0) return RunEpochAcceptance::AcceptedWithReset;
  if (requested == current) return RunEpochAcceptance::Accepted;
  const uint64_t successor = current == UINT64_MAX ? 1 : current + 1;
  if (requested == successor) return RunEpochAcceptance::AcceptedWithReset;
  return RunEpochAcceptance::Refused;
}

}  // namespace plax
