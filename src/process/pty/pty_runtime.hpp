#pragma once

// The pseudo-terminal facility every launch needs, checked once per process.

#include <expected>
#include <memory>
#include <string>

namespace plax {

/// The checked pseudo-terminal facility, shared read-only by every launch.
struct PtyRuntime {
  /// The device that hands out new masters.
  std::string device;
};

/// The outcome of the first check, for every caller of this process's lifetime:
/// a missing or unusable device stays missing until restart. Only that fixed check
/// is remembered; a launch that later runs out of descriptors or terminals fails on
/// its own and does not stop the next one.
std::expected<std::shared_ptr<const PtyRuntime>, std::string> load_pty_runtime();

/// The check itself, for a given device path.
std::expected<std::shared_ptr<const PtyRuntime>, std::string> check_pty_runtime(
    std::string_view device);

}  // namespace plax
