#pragma once

// The tag rule shared by todos and scratchpads, and the stored form of a tag list: a compact
// JSON array of strings in the rule's order.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sqlite.hpp"
#include "database/agent_channels_error.hpp"

namespace plax::agent_channels {

inline constexpr size_t kMaxTagCharacters = 48;
inline constexpr size_t kMaxTags = 32;

using TagList = std::vector<std::string>;

/// Trims and lower-cases each tag, drops empty ones and repeats, sorts by bytes; refuses a
/// tag over 48 characters or more than 32 distinct tags with InvalidInput naming `field`.
AgentResult<TagList> normalize_tags(std::span<const std::string> tags, std::string_view field);

/// The compact JSON array of a tag list; Json when a tag is not valid UTF-8.
AgentResult<std::string> encode_tag_list(const TagList& tags);

/// The stored tag list of a column, normalised. A value that is not a JSON array of strings,
/// or that the tag rule refuses, fails with a column conversion error. Write paths use this.
sqlite::Result<TagList> read_tags_column(const sqlite::Statement& row, int column);

/// The stored tag list for reads that write nothing back: a damaged value keeps the tags
/// that pass the rule (the first 32 in order), and the problem is logged naming the row's
/// owner, for example `entity` "todo" and its id.
TagList read_tags_column_for_display(const sqlite::Statement& row, int column,
                                     std::string_view entity, int64_t id);

}  // namespace plax::agent_channels
