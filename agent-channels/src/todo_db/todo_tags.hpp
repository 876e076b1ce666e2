#pragma once

// Tag edits of one todo, and the batch that gives many todos of a project one status and
// one set of tag additions and removals, all or nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

/// One tag through the tag rule under the name "tag"; a blank tag is refused.
AgentResult<std::string> normalize_single_tag(std::string_view tag);

struct TodoTagAck {
  std::string tag;
  int64_t project_id = 0;
  int64_t todo_id = 0;
};

/// Adds a tag; a tag already present succeeds without a write.
AgentResult<TodoTagAck> todo_add_tag(AgentChannelsStore& store, int64_t project_id, int64_t todo_id,
                                     std::string_view tag, std::string_view actor_id);
/// Removes a tag; an absent tag succeeds without a write.
AgentResult<TodoTagAck> todo_remove_tag(AgentChannelsStore& store, int64_t project_id,
                                        int64_t todo_id, std::string_view tag,
                                        std::string_view actor_id);

struct TodoBatchUpdateRequest {
  std::vector<int64_t> todo_ids;
  std::optional<std::string> status;
  std::optional<std::vector<std::string>> add_tags;
  std::optional<std::vector<std::string>> remove_tags;
};

struct TodoBatchUpdateAck {
  int64_t project_id = 0;
  /// The todos whose row was written, ascending.
  std::vector<int64_t> todo_ids;
  /// The todos blocked by a batch todo whose status changed, ascending.
  std::vector<int64_t> affected_todo_ids;
};

/// Runs on a connection whose store lock the caller holds; the caller runs
/// `quarantine_unresolved_connection` afterwards, as `with_todo_store_lock` does.
AgentResult<TodoBatchUpdateAck> todo_batch_update(sqlite::Connection& connection,
                                                  int64_t project_id,
                                                  const TodoBatchUpdateRequest& request,
                                                  std::string_view actor_id);

}  // namespace plax::agent_channels
