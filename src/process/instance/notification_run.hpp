#pragma once

// The notification parser's pass over one batch of a process's output, the limit on how
// many notifications reach the user, and the window-title test for a required action.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>

#include "notification/terminal_notification_parser.hpp"

namespace plax {

/// The notification parser of a process; it prunes its own unfinished notifications.
struct ProcessNotificationParser {
  notification::TerminalNotificationParser parser;
};

struct NotificationRun {
  ProcessNotificationParser* parser = nullptr;
  std::span<const uint8_t> bytes;
  bool measure = false;
};

struct NotificationOutcome {
  notification::NotificationResults results;
  std::optional<std::chrono::nanoseconds> parse_time;
};

NotificationRun begin_notification_run(ProcessNotificationParser& parser,
                                       std::span<const uint8_t> bytes, bool measure);
/// Runs the parser over the batch and takes what it collected.
NotificationOutcome finish_notification_run(NotificationRun run);

/// At most `max_count` notifications in any window of `window`.
class NotificationRateLimiter {
 public:
  NotificationRateLimiter(std::chrono::steady_clock::duration window, size_t max_count)
      : window_(window), max_count_(max_count) {}
  /// Ten seconds, five notifications: the limit of one run's output collection.
  static NotificationRateLimiter for_output_collection() {
    return NotificationRateLimiter(std::chrono::seconds(10), 5);
  }

  /// Whether one more notification may pass at `now`; counts it when it may.
  bool try_acquire(std::chrono::steady_clock::time_point now);
  bool try_acquire() { return try_acquire(std::chrono::steady_clock::now()); }

 private:
  std::deque<std::chrono::steady_clock::time_point> passed_;
  std::chrono::steady_clock::duration window_;
  size_t max_count_;
};

/// Whether a window title announces that an action is required ("Action required ...",
/// optionally behind a short bracketed symbol).
bool title_requests_action(std::string_view title);

}  // namespace plax
