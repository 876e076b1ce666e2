#include "process/attention/identity/ancestry_chain.hpp"

#include <algorithm>
#include <thread>

namespace plax::attention {
namespace {

enum class Attempt { proven, broken, inconclusive };

constexpr std::chrono::milliseconds kWaitSlice{20};

/// Sleeps the retry wait in slices; false when the worker was asked to stop.
bool wait_between_attempts(const AncestryContext& context) {
  auto left = context.retry_wait;
  while (true) {
    if (context.stop.stop_requested()) return false;
    if (left <= std::chrono::milliseconds::zero()) return true;
    const auto slice = std::min(left, kWaitSlice);
    std::this_thread::sleep_for(slice);
    left -= slice;
  }
}

bool still_current(const AncestryContext& context) {
  return !context.stop.stop_requested() && (!context.still_current || context.still_current());
}

/// One live comparison of a link: proven when it matches, inconclusive when the process
/// cannot be queried, broken when it differs.
Attempt check_link(const AncestryLink& link) {
  if (link.pid < 1) return Attempt::inconclusive;
  const auto identity = query_process_identity(link.pid);
  if (!identity) return Attempt::inconclusive;
  if (identity->creation_time != link.creation_time ||
      identity->parent_present != link.parent_present ||
      (identity->parent_present && identity->parent_pid != link.parent_pid)) {
    return Attempt::broken;
  }
  return Attempt::proven;
}

/// Every link again; one that differs breaks the chain even after an unavailable one.
Attempt recheck_links(const AncestryChain& chain) {
  Attempt result = Attempt::proven;
  for (const AncestryLink& link : chain) {
    switch (check_link(link)) {
      case Attempt::broken:
        return Attempt::broken;
      case Attempt::inconclusive:
        result = Attempt::inconclusive;
        break;
      case Attempt::proven:
        break;
    }
  }
  return result;
}

Attempt build_chain(const ProcessStartIdentity& root, const ProcessStartIdentity& candidate,
                    AncestryChain& chain) {
  chain.clear();
  std::int32_t pid = candidate.pid;
  while (true) {
    if (chain.size() >= kMaxAncestryLinks) return Attempt::broken;
    if (std::ranges::any_of(chain, [&](const AncestryLink& l) { return l.pid == pid; })) {
      return Attempt::broken;
    }
    const auto identity = query_process_identity(pid);
    if (!identity) return Attempt::inconclusive;
    if (identity->creation_time < root.creation_time) return Attempt::broken;
    if (pid == candidate.pid && identity->creation_time != candidate.creation_time) {
      return Attempt::broken;
    }
    if (!chain.empty() && identity->creation_time > chain.back().creation_time) {
      return Attempt::broken;
    }
    chain.push_back({pid, identity->parent_present, identity->parent_pid, identity->creation_time});
    if (pid == root.pid) {
      if (identity->creation_time != root.creation_time) return Attempt::broken;
      return recheck_links(chain);
    }
    if (!identity->parent_present || identity->parent_pid <= 1) return Attempt::broken;
    pid = identity->parent_pid;
  }
}

}  // namespace

std::optional<AncestryChain> resolve_ancestry_chain(const AncestryContext& context,
                                                    const ProcessStartIdentity& root,
                                                    const ProcessStartIdentity& candidate) {
  AncestryChain chain;
  for (int attempt = 1;; ++attempt) {
    switch (build_chain(root, candidate, chain)) {
      case Attempt::proven:
        return chain;
      case Attempt::broken:
        return std::nullopt;
      case Attempt::inconclusive:
        break;
    }
    if (attempt == kAncestryAttempts) return std::nullopt;
    if (!wait_between_attempts(context) || !still_current(context)) return std::nullopt;
  }
}

bool verify_ancestry_chain(const AncestryChain& chain, const AncestryContext& context) {
  if (chain.empty()) return true;
  for (int pass = 1;; ++pass) {
    switch (recheck_links(chain)) {
      case Attempt::proven:
        return true;
      case Attempt::broken:
        return false;
      case Attempt::inconclusive:
        break;
    }
    if (pass == kAncestryAttempts) return false;
    if (!wait_between_attempts(context) || !still_current(context)) return false;
  }
}

}  // namespace plax::attention
