#pragma once

// Following one chunk of a process's output with the notification parser: the chunk's grid
// observation goes to the terminal feed, and whatever the feed did not describe is parsed raw
// once the chunk has been fed.

#include <chrono>
#include <cstdint>
#include <span>

#include "notification/notification_records.hpp"
#include "notification/terminal_notification_parser.hpp"
#include "process/terminal/edit/grid_observer.hpp"

namespace plax::notification {

/// Parses the observation's chunk raw from its seen offset up to `offset` and moves seen there.
/// The caller keeps seen <= offset <= chunk length; equal offsets do nothing.
void parse_terminal_notification(terminal::GridObservation& observation, std::uint64_t offset);

/// What the notification side learned from one chunk.
struct NotificationChunkReport {
  NotificationResults results;
  /// Time spent handling observations (zero unless timing was asked for).
  std::chrono::nanoseconds observe_time{0};
  /// Bytes that were handed over as observations instead of being parsed raw.
  std::uint64_t structured_bytes = 0;
};

/// One chunk as the notification parser follows it. Give observation() to the feed of the
/// chunk as its grid observer, then call finish() once.
class NotificationChunk {
 public:
  /// Counts the chunk towards the parser's next pruning (at `now`) before any byte is read.
  NotificationChunk(TerminalNotificationParser& parser, std::span<const std::uint8_t> chunk,
                    bool timing = false,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now())
      : parser_(parser), observation_(parser, chunk, timing) {
    parser_.begin_chunk(chunk.size(), now);
  }

  NotificationChunk(const NotificationChunk&) = delete;
  NotificationChunk& operator=(const NotificationChunk&) = delete;

  terminal::GridObservation& observation() noexcept { return observation_; }

  /// Parses the rest of the chunk raw and hands out what the parser found.
  NotificationChunkReport finish();

 private:
  TerminalNotificationParser& parser_;
  terminal::GridObservation observation_;
};

}  // namespace plax::notification
