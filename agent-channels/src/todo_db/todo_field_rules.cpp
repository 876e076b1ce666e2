#include "todo_db/todo_field_rules.hpp"

#include <algorithm>

#include "common/unicode_text.hpp"
#include "todo_db/html_character_references.hpp"
#include "todo_db/todo_records.hpp"

namespace plax::agent_channels {

namespace {

AgentChannelsError invalid(std::string_view text) {
  return AgentChannelsError::invalid_input(std::string(text));
}

size_t scalar_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); pos += text::decode_utf8_at(text, pos).length) ++count;
  return count;
}

std::optional<std::string> one_of(std::string_view value, std::span<const std::string_view> words) {
  std::string word = text::ascii_lower(text::trim_white_space(value));
  if (std::ranges::find(words, word) == words.end()) return std::nullopt;
  return word;
}

}  // namespace

AgentResult<std::string> normalize_todo_title(std::string_view title) {
  std::string decoded;
  if (title.find('&') != std::string_view::npos) {
    decoded = decode_character_references(title);
    title = decoded;
  }
  const std::string_view trimmed = text::trim_white_space(title);
  if (trimmed.empty()) return std::unexpected(invalid("title cannot be empty"));
  if (scalar_count(trimmed) > kMaxTodoTitleCharacters) {
    return std::unexpected(invalid("title must be at most 200 characters"));
  }
  return std::string(trimmed);
}

AgentResult<std::string_view> validate_todo_body(std::string_view body, bool required) {
  if (required && text::is_blank(body)) return std::unexpected(invalid("body cannot be empty"));
  if (body.size() > kMaxTodoBodyBytes) {
    return std::unexpected(invalid("body must be at most 65536 bytes"));
  }
  return body;
}

AgentResult<std::string> normalize_todo_priority(std::string_view priority) {
  auto word = one_of(priority, kTodoPriorities);
  if (!word) return std::unexpected(invalid("priority must be one of: high, medium, low"));
  return std::move(*word);
}

AgentResult<std::string> normalize_todo_status(std::string_view status) {
  auto word = one_of(status, kTodoStatuses);
  if (!word) {
    return std::unexpected(invalid("status must be one of: open, in_progress, backlog, completed"));
  }
  return std::move(*word);
}

AgentResult<std::optional<TagList>> normalize_optional_tags(
    const std::optional<std::vector<std::string>>& tags) {
  if (!tags) return std::optional<TagList>{};
  auto normalized = normalize_tags(*tags, "tags");
  if (!normalized) return std::unexpected(normalized.error());
  return std::optional<TagList>(std::move(*normalized));
}

AgentResult<OnExisting> parse_on_existing(std::string_view mode) {
  const std::string word = text::ascii_lower(text::trim_white_space(mode));
  if (word.empty() || word == "skip") return OnExisting::Skip;
  if (word == "update") return OnExisting::Update;
  return std::unexpected(invalid("on_existing must be one of: skip, update"));
}

}  // namespace plax::agent_channels
