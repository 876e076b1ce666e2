#pragma once

// Children that did not end when killed are never dropped while they may still run: one
// coordinator thread for the whole program takes them over and gives each a worker that
// kills it again and waits for it through its pidfd. Only these children are waited for
// (waitid on their pidfds), so the exits of other runners' children are never taken.
// The coordinator and its workers are joined when the program ends.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "platform/pty_child.hpp"

namespace plax {

/// How long a bounded kill waits for the child before handing it to the reaper.
inline constexpr std::chrono::milliseconds kBoundedKillWait{2000};

/// Starts the coordinator on first use; afterwards says what that start gave. Launches
/// call it first and fail with its text.
std::expected<void, std::string> ensure_pty_reaper_coordinator();

/// Gives `child` to the reaper, which kills it again and waits for its end.
void hand_to_pty_reaper(int64_t process_id, platform::PtyChild child);

/// Kills `child` and waits up to `limit` for its end: true when it ended, else the child
/// went to the reaper.
bool kill_pty_child_bounded(int64_t process_id, platform::PtyChild child,
                            std::chrono::milliseconds limit = kBoundedKillWait);

/// Kills the child's process group; a group that is already gone is no failure.
std::expected<void, IoError> kill_pty_child(platform::PtyChild& child);

}  // namespace plax
