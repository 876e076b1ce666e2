#pragma once

#include <cstdint>
#include <string>

namespace plax {

/// Milliseconds since the Unix epoch, from the system clock.
int64_t unix_millis_now();

/// The current UTC time as SQLite's datetime('now') writes it: "YYYY-MM-DD HH:MM:SS".
std::string utc_now_sqlite_text();

/// Formats Unix-epoch milliseconds as RFC 3339 UTC with milliseconds ("2026-01-02T03:04:05.006Z").
std::string rfc3339_utc_millis(int64_t unix_millis);

}  // namespace plax
