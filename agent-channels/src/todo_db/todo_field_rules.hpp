#pragma once

// The checks and normalisations that todo writes apply to their arguments before they touch
// the database.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/agent_channels_error.hpp"
#include "todo_db/tag_lists.hpp"

namespace plax::agent_channels {

inline constexpr size_t kMaxTodoTitleCharacters = 200;
inline constexpr size_t kMaxTodoBodyBytes = 65536;

/// Character references decoded, white space trimmed; not empty, at most 200 characters.
AgentResult<std::string> normalize_todo_title(std::string_view title);
/// The body unchanged: at most 65536 bytes, and not blank when `required`.
AgentResult<std::string_view> validate_todo_body(std::string_view body, bool required);
/// "high", "medium" or "low" after trimming and ASCII lower-casing.
AgentResult<std::string> normalize_todo_priority(std::string_view priority);
/// "open", "in_progress", "backlog" or "completed" after trimming and ASCII lower-casing.
AgentResult<std::string> normalize_todo_status(std::string_view status);
/// An absent list stays absent; a present one passes the tag rule under the name "tags".
AgentResult<std::optional<TagList>> normalize_optional_tags(
    const std::optional<std::vector<std::string>>& tags);

enum class OnExisting { Skip, Update };
/// "" and "skip" select Skip, "update" selects Update (trimmed, ASCII lower-cased).
AgentResult<OnExisting> parse_on_existing(std::string_view mode);

}  // namespace plax::agent_channels
