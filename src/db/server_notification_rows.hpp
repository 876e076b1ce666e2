#pragma once

// Announcements from the maker's notification feed that the user has not
// dismissed yet.

#include <cstdint>
#include <string>
#include <vector>

#include "common/sqlite.hpp"
#include "db/process_database_error.hpp"

namespace plax {

/// One stored announcement; `id` is the feed's own id.
struct ServerNotification {
  int64_t id = 0;
  std::string title;
  /// HTML text.
  std::string body;
  bool dismissed = false;
  std::string received_at;

  friend bool operator==(const ServerNotification&, const ServerNotification&) = default;
};

/// The announcements still open, newest feed id first. Runs on a connection whose
/// handle the caller holds.
DbResult<std::vector<ServerNotification>> load_server_notifications(sqlite::Connection& connection);

}  // namespace plax
