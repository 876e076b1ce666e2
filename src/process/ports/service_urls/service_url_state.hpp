#pragma once

// What one process instance remembers of the local service URLs its output announced. The
// instance holds one, empty when created, and reads or writes it only under its own lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plax::ports {

/// At most this many URLs are remembered; the oldest goes first.
inline constexpr size_t kMaxServiceUrls = 32;
/// An output line longer than this (newline included) is skipped.
inline constexpr size_t kMaxServiceUrlLine = 16384;

struct ServiceUrlState {
  /// The output line that no newline has ended yet.
  std::string pending_line;
  /// Detected URLs as printed, oldest first; one per explicit port and one without.
  std::vector<std::string> urls;
  /// The last accepted "APP_URL:" value.
  std::optional<std::string> app_url;
  /// The absolute output offset up to which output has been fed.
  uint64_t scanned_to = 0;
  uint64_t bytes_scanned_total = 0;
  uint64_t bytes_scanned_last_pass = 0;
  /// Set while the rest of an over-long line is skipped.
  bool discarding = false;

  friend bool operator==(const ServiceUrlState&, const ServiceUrlState&) = default;
};

/// An independent copy, for rewriting port lists outside the instance's lock.
inline ServiceUrlState clone_service_url_state(const ServiceUrlState& state) { return state; }

}  // namespace plax::ports
