#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plax::ports {

/// What the listings of the current inspection job cost on this thread, and how the last
/// failed one failed.
struct OsListingStats {
  uint64_t subprocesses = 0;
  uint64_t os_time_ms = 0;
  std::optional<std::string> last_error;

  friend bool operator==(const OsListingStats&, const OsListingStats&) = default;
};

/// This thread's statistics.
OsListingStats& os_listing_stats();

/// Hands over this thread's statistics and starts them afresh.
OsListingStats take_os_listing_stats();

}  // namespace plax::ports
