#pragma once

// Text bound for an agent carries a header that names where it came from, and look-alikes of
// such a header inside the text are defused so that no caller can pose as another source.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/mcp_input_audit.hpp"
#include "ops/runtime/control/input_audit_registration.hpp"

namespace plax {

/// The text with "quoted " inserted after the opening bracket of every reserved provenance
/// label ("[Plax MCP input", "[plax http api input", full-width forms alike). Text that
/// follows ESC is a control sequence and is never touched. Never refuses.
std::string detect_reserved_input_label(std::string_view text);

/// The text to write to an agent process: "[{header}] {text}" for a message, or the text
/// alone for an interaction, an empty text or a slash command (defused unless an agent is
/// writing to itself).
std::string frame_agent_message(std::string_view text, McpInputKind input_kind,
                                const InputRequestFacts& request, int64_t target_process_id);

}  // namespace plax
