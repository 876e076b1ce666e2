#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace plax {

/// What a configured process is; stored in the `kind` column of `processes` under
/// exactly the texts of `process_kind_text`. The numbers are part of the wire format.
enum class ProcessKind : uint8_t { Command = 0, Terminal = 1, Agent = 2, UniversalAgent = 3 };

/// "command", "terminal", "agent" or "universal_agent" (also the value of PLAX_PROCESS_KIND).
std::string_view process_kind_text(ProcessKind kind);

/// The kind of a stored text; nothing for any other text.
std::optional<ProcessKind> parse_process_kind(std::string_view text);

}  // namespace plax
