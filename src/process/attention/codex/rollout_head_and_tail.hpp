#pragma once

// Bounded reading of a Codex rollout candidate: its first line, the first user message near
// its start and whether its end shows session activity in a time window, never reading the
// whole file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "process/attention/codex/codex_discovery_reason.hpp"
#include "process/attention/codex/user_message_digest.hpp"
#include "process/attention/session_files/open_file_inventory.hpp"

namespace plax::attention {

/// Longest first line (the session metadata record), without its line feed.
inline constexpr std::size_t kRolloutFirstLineLimit = 262'144;
/// Bytes read from the end of the file for the activity scan.
inline constexpr std::size_t kRolloutTailWindow = 262'144;
/// How far after the window's end a line still counts as activity.
inline constexpr std::uint64_t kRolloutWindowGraceMs = 5'000;

/// The first message the user typed in the session and when it was recorded.
struct FirstUserMessage {
  UserMessageDigest digest{};
  /// Milliseconds since the Unix epoch.
  std::int64_t at_ms = 0;

  friend bool operator==(const FirstUserMessage&, const FirstUserMessage&) = default;
};

struct RolloutRead {
  std::optional<FirstUserMessage> first_user_message;
  /// The first line without its line feed; at most kRolloutFirstLineLimit bytes.
  std::string first_line;
  bool activity_in_window = false;
};

/// The first line is not finished yet: the file may be read again later.
struct RolloutIncomplete {};

/// A complete read, an unfinished first line, or why the file is refused
/// (file_acquisition_unavailable, file_integrity_changed or metadata_oversized).
using RolloutReadOutcome = std::variant<RolloutRead, RolloutIncomplete, CodexDiscoveryReason>;

/// Reads the candidate through `fd`, which the caller opened, checked and positioned at offset
/// 0, and keeps. `size_at_open` is the size the caller saw just before. Reads at most the larger
/// of `head_limit` and kRolloutFirstLineLimit + 1 bytes from the start and kRolloutTailWindow
/// from the end, then checks that the file is still the expected regular file and has not
/// shrunk. The activity window runs from `window_start_ms` to `window_end_ms` plus the grace.
RolloutReadOutcome read_rollout_head_and_tail(int fd, std::uint64_t size_at_open,
                                              std::uint64_t window_start_ms,
                                              std::uint64_t window_end_ms, std::size_t head_limit,
                                              const OpenFileIdentity& expected);

/// Whether a complete line of the tail is a rollout record other than "session_meta" with an
/// object payload and a time from the window's start to its end plus the grace. Unless the
/// tail covers the whole file its first line is a fragment and is skipped; a last line without
/// a line feed never counts.
bool rollout_tail_has_activity(std::string_view tail, bool covers_whole_file,
                               std::uint64_t window_start_ms, std::uint64_t window_end_ms);

/// The first user message among the complete lines of `bytes` (the head after its first line)
/// that has a time from 1970 on.
std::optional<FirstUserMessage> first_user_message_fingerprint(std::string_view bytes);

}  // namespace plax::attention
