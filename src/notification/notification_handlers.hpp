#pragma once

// The handlers for the OSC sequences the notification parser watches: titles (0, 1, 2), the
// working directory (7) and single-sequence notifications (9, 777). Each takes the payload
// as text (invalid UTF-8 already replaced) and turns it into a plain record.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "notification/notification_records.hpp"

namespace plax::notification {

/// Titles are cut to this many bytes at a character boundary.
inline constexpr std::size_t kMaxTitleBytes = 256;

/// Whether the text holds a letter (a Unicode alphabetic character): digits, punctuation and
/// white space alone do not make a notification.
bool has_alphabetic_text(std::string_view text);

/// The spinner and status marks agent tools put in front of their titles.
bool is_status_glyph(char32_t c);

/// OSC 0, 1 or 2: the title to show, or empty text when the title is reset (an empty or
/// purely decorative payload, or the name of a bare shell program).
std::string clean_title(std::string_view payload);

/// OSC 7 "file://host/path": the percent-decoded path; none for anything else.
std::optional<WorkingDirectoryChange> parse_working_directory(std::string_view payload);

/// OSC 9 ; text: a notification with the whole text as its body, when it holds letters.
std::optional<TerminalNotification> parse_body_notification(std::string_view payload);

/// OSC 777 ; notify ; title ; body. Other OSC 777 commands are not notifications.
std::optional<TerminalNotification> parse_titled_notification(std::string_view payload);

/// "%XX" escapes of a URI path decoded; none for a malformed escape, an encoded NUL or
/// bytes that are not UTF-8.
std::optional<std::string> percent_decode_path(std::string_view text);

}  // namespace plax::notification
