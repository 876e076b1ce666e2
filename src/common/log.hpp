#pragma once

#include <fmt/format.h>

#include <string_view>

namespace plax {

/// Writes one "[Area] message" line to standard error in a single write, so
/// lines from different threads never interleave.
void log_line(std::string_view area, std::string_view message);

/// Writes a line without an area tag (diagnostic event lines carry their own brackets).
void log_raw_line(std::string_view line);

template <typename... Args>
void log_info(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
  log_line(area, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace plax
