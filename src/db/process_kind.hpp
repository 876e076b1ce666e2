#pragma once

#include <optional>
#include <string_view>

namespace plax {

/// What a configured process is; stored in the `kind` column of `processes` under
/// exactly the texts of `process_kind_text`.
enum class ProcessKind { Command, Terminal, Agent, UniversalAgent };

/// "command", "terminal", "agent" or "universal_agent".
std::string_view process_kind_text(ProcessKind kind);

/// The kind of a stored text; nothing for any other text.
std::optional<ProcessKind> parse_process_kind(std::string_view text);

}  // namespace plax
