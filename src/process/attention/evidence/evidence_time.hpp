#pragma once

// Times read from agent tools' files: RFC 3339 texts, and the window of time around a launch
// in which such a time counts as evidence of that launch.

#include <cstdint>
#include <optional>
#include <string_view>

namespace plax::attention {

/// How far a time read from an agent's files may lie before the launch or after now.
inline constexpr std::int64_t kEvidenceWindowSlackMs = 5'000;

/// Milliseconds since the Unix epoch of an RFC 3339 date and time ("2025-01-05T10:11:12.5+01:00";
/// "T", "t" or a space between date and time, "Z", "z" or a numeric offset); nothing when the
/// text does not parse or the time lies before 1970.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

/// True when the time lies from the launch time minus the slack (floored at 0) to the current
/// time plus the slack (saturating); all in milliseconds since the Unix epoch.
bool in_evidence_window(std::int64_t time_ms, std::int64_t launch_ms, std::int64_t now_ms);

}  // namespace plax::attention
