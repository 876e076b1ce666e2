#pragma once

// Proof that a candidate process descends from a managed process: a chain of live parents, each
// created no later than its child, built and verified again with retries.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "process/attention/identity/process_identity.hpp"

namespace plax::attention {

struct AncestryLink {
  std::int32_t pid = 0;
  bool parent_present = false;
  std::int32_t parent_pid = 0;
  std::uint64_t creation_time = 0;

  friend bool operator==(const AncestryLink&, const AncestryLink&) = default;
};

/// From the candidate up to the managed root; each link's parent is the next link.
using AncestryChain = std::vector<AncestryLink>;

/// What the checks need of the discovery worker that runs them.
struct AncestryContext {
  /// The worker's stop request; a wait between attempts ends at once when it is set.
  std::stop_token stop;
  /// Whether the discovery is still about the same running launch; asked after each wait.
  std::function<bool()> still_current;
  /// The pause between attempts, slept in slices of at most 20 ms.
  std::chrono::milliseconds retry_wait{2'000};
};

inline constexpr std::size_t kMaxAncestryLinks = 256;
inline constexpr int kAncestryAttempts = 6;

/// The chain from the candidate up to the root, or nothing when it breaks, the candidate stays
/// unavailable for every attempt, the worker stops, or the launch is no longer current.
std::optional<AncestryChain> resolve_ancestry_chain(const AncestryContext& context,
                                                    const ProcessStartIdentity& root,
                                                    const ProcessStartIdentity& candidate);

/// True when every link of the chain still runs with the same creation time and parent.
bool verify_ancestry_chain(const AncestryChain& chain, const AncestryContext& context);

}  // namespace plax::attention
