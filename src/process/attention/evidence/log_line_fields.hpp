#pragma once

// Fields of agent log lines: key=value pairs separated by spaces, where a value is a run of
// non-white-space characters or a JSON string in double quotes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plax::attention {

/// The value of the first field named `key` (at the start of the line or after a space).
std::optional<std::string> log_line_field(std::string_view line, std::string_view key);

/// True when the line's "timestamp" field is an RFC 3339 time inside the evidence window of
/// the launch.
bool log_line_in_window(std::string_view line, std::int64_t launch_ms, std::int64_t now_ms);

}  // namespace plax::attention
