#pragma once

// The handlers for the OSC sequences the notification parser watches: titles (0, 1, 2), the
// working directory (7) and single-sequence notifications (9, 777). Each turns a payload (the
// OSC text after the first ";", at most kMaxOscPayloadBytes of it) into a plain record.

#include <cstdint>
#include <optional>
#include <string_view>

#include "notification/notification_records.hpp"

namespace plax::notification {

/// OSC 0, 1 or 2: the whole payload is the title, ";" included.
TitleChange parse_title(std::uint16_t selector, std::string_view payload, bool truncated);

/// OSC 7: a file URI ("file://host/path", percent-encoded) or an absolute path.
WorkingDirectoryChange parse_working_directory(std::string_view payload, bool truncated);

/// OSC 9 ; text: a notification with a body only. A payload that starts with a number of one
/// or two digits followed by ";" or nothing is a numbered sub-command (a progress report, for
/// one), not a notification.
std::optional<TerminalNotification> parse_body_notification(std::string_view payload,
                                                            bool truncated);

/// OSC 777 ; notify ; title ; body. Other OSC 777 commands are not notifications.
std::optional<TerminalNotification> parse_titled_notification(std::string_view payload,
                                                              bool truncated);

/// "%XX" escapes of a URI path decoded; none for a malformed escape or an encoded NUL.
std::optional<std::string> percent_decode_path(std::string_view text);

}  // namespace plax::notification
