#pragma once

// OSC 99 notifications: "99 ; key=value:key=value ; text". A notification with an id may come
// in several sequences ("d=0" on all but the last); each part replaces its title ("p=title",
// the default) or its body ("p=body"); "e=1" marks base64 text; "p=?" is a query that the
// terminal's query replies answer. Unfinished notifications wait by id until pruned.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "notification/notification_records.hpp"

namespace plax::notification {

struct Osc99Metadata {
  std::optional<std::string> id;
  std::optional<std::string> payload_type;
  bool done = true;
  bool base64 = false;
  friend bool operator==(const Osc99Metadata&, const Osc99Metadata&) = default;
};

/// Items separated by ":", each "key=value" with a one-character key; a later item overrides
/// an earlier one, unknown and malformed items are skipped.
Osc99Metadata parse_osc99_metadata(std::string_view metadata);

class Osc99Assembler {
 public:
  using Clock = std::chrono::steady_clock;
  /// Pending notifications left after a pruning, at most.
  static constexpr std::size_t kMaxPending = 50;
  static constexpr std::chrono::seconds kMaxPendingAge{60};

  /// Takes one OSC 99 payload text; the notification it completes, when worth showing.
  std::optional<TerminalNotification> add(std::string_view payload, Clock::time_point now);
  /// An OSC 99 whose payload overflowed: its pending notification, if it names one, goes.
  void drop_overflowed(std::string_view payload);
  /// Drops notifications at least a minute old, then the oldest beyond kMaxPending.
  void prune(Clock::time_point now);

  std::size_t pending_count() const noexcept { return pending_.size(); }

 private:
  struct Pending {
    std::optional<std::string> title;
    std::optional<std::string> body;
    Clock::time_point created;
  };
  std::unordered_map<std::string, Pending> pending_;
};

}  // namespace plax::notification
