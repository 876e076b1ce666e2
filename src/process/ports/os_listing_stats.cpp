#include "process/ports/os_listing_stats.hpp"

#include <utility>

namespace plax::ports {

OsListingStats& os_listing_stats() {
  thread_local OsListingStats stats;
  return stats;
}

OsListingStats take_os_listing_stats() { return std::exchange(os_listing_stats(), {}); }

}  // namespace plax::ports
