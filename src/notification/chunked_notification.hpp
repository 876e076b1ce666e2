#pragma once

// OSC 99 notifications: "99 ; key=value:key=value ; text". A notification may come in
// several sequences with the same id ("d=0" on all but the last), each adding to its title
// ("p=title", the default) or body ("p=body"); "e=1" marks base64 text. "p=?" is a query that
// the terminal model answers itself.

#include <optional>
#include <string_view>
#include <vector>

#include "notification/notification_records.hpp"

namespace plax::notification {

/// Joins the pieces of OSC 99 notifications. Only one notification is assembled at a time:
/// a piece with another id completes the one in progress first.
class ChunkedNotificationAssembler {
 public:
  /// Takes one OSC 99 payload (the text after "99;"); returns the notifications it completed
  /// (none, one, or two when it also completed the one in progress).
  std::vector<TerminalNotification> add(std::string_view payload, bool truncated);

  /// The notification still waiting for its last piece.
  const std::optional<TerminalNotification>& pending() const noexcept { return pending_; }

 private:
  std::optional<TerminalNotification> pending_;
};

}  // namespace plax::notification
