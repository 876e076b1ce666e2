#pragma once

// The kinds of rows that project sync carries, and their text forms.

#include <string_view>

#include "database/agent_channels_error.hpp"

namespace plax::agent_channels {

enum class SyncEntityKind { Todo, TodoComment, Scratchpad };

/// "todo", "todo_comment" or "scratchpad".
std::string_view sync_entity_kind_word(SyncEntityKind kind);
AgentResult<SyncEntityKind> parse_sync_entity_kind(std::string_view word);
/// The table that holds the rows of a kind.
std::string_view sync_entity_table(SyncEntityKind kind);

}  // namespace plax::agent_channels
