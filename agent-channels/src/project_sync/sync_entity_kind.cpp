#include "project_sync/sync_entity_kind.hpp"

namespace plax::agent_channels {

std::string_view sync_entity_kind_word(SyncEntityKind kind) {
  switch (kind) {
    case SyncEntityKind::Todo:
      return "todo";
    case SyncEntityKind::TodoComment:
      return "todo_comment";
    case SyncEntityKind::Scratchpad:
      return "scratchpad";
  }
  return {};
}

AgentResult<SyncEntityKind> parse_sync_entity_kind(std::string_view word) {
  for (auto kind :
       {SyncEntityKind::Todo, SyncEntityKind::TodoComment, SyncEntityKind::Scratchpad}) {
    if (sync_entity_kind_word(kind) == word) return kind;
  }
  return std::unexpected(AgentChannelsError::invalid_input("unknown project sync entity"));
}

std::string_view sync_entity_table(SyncEntityKind kind) {
  switch (kind) {
    case SyncEntityKind::Todo:
      return "todos";
    case SyncEntityKind::TodoComment:
      return "todo_comments";
    case SyncEntityKind::Scratchpad:
      return "scratchpad_entry";
  }
  return {};
}

}  // namespace plax::agent_channels
