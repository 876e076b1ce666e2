#include "todo_db/tag_lists.hpp"

#include <unicode/ustring.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>

#include "common/log.hpp"
#include "common/unicode_text.hpp"

namespace plax::agent_channels {

namespace {

size_t scalar_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); pos += text::decode_utf8_at(text, pos).length) ++count;
  return count;
}

// Full Unicode lower-casing in the root locale; invalid UTF-8 becomes U+FFFD on the way.
std::string lowercase(std::string_view value) {
  bool ascii = true;
  for (char c : value) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text::ascii_lower(value);
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_length = 0;
  std::u16string utf16(value.size() + 1, u'\0');
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                       &utf16_length, value.data(), static_cast<int32_t>(value.size()), 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) return text::utf8_lossy(value);
  utf16.resize(static_cast<size_t>(utf16_length));
  // Lower-casing can grow a string; ask for the size first when the guess is short.
  std::u16string lowered(utf16.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  int32_t lowered_length =
      u_strToLower(reinterpret_cast<UChar*>(lowered.data()), static_cast<int32_t>(lowered.size()),
                   reinterpret_cast<const UChar*>(utf16.data()), utf16_length, "", &status);
  if (U_FAILURE(status)) return text::utf8_lossy(value);
  lowered.resize(static_cast<size_t>(lowered_length));
  std::string out(lowered.size() * 3 + 1, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length,
              reinterpret_cast<const UChar*>(lowered.data()), lowered_length, &status);
  if (U_FAILURE(status)) return text::utf8_lossy(value);
  out.resize(static_cast<size_t>(out_length));
  return out;
}

// The tags of a stored value as texts; a cause when the value is not an array of strings.
struct ParsedTags {
  std::vector<std::string> tags;
  std::string problem;
};

ParsedTags parse_stored_tags(const sqlite::Statement& row, int column) {
  ParsedTags parsed;
  const int type = sqlite3_column_type(row.raw(), column);
  if (type != SQLITE_TEXT) {
    parsed.problem = "tags value is not text";
    return parsed;
  }
  nlohmann::json value = nlohmann::json::parse(row.column_text(column), nullptr, false);
  if (value.is_discarded() || !value.is_array()) {
    parsed.problem = "tags value is not a JSON array";
    return parsed;
  }
  for (const auto& entry : value) {
    if (!entry.is_string()) {
      parsed.problem = "tags value holds an entry that is not a string";
      continue;
    }
    parsed.tags.push_back(entry.get<std::string>());
  }
  return parsed;
}

}  // namespace

AgentResult<TagList> normalize_tags(std::span<const std::string> tags, std::string_view field) {
  std::set<std::string> distinct;
  for (const std::string& tag : tags) {
    const std::string_view trimmed = text::trim_white_space(tag);
    if (trimmed.empty()) continue;
    std::string lowered = lowercase(trimmed);
    if (scalar_count(lowered) > kMaxTagCharacters) {
      return std::unexpected(AgentChannelsError::invalid_input(
          fmt::format("{} entries must be at most {} characters", field, kMaxTagCharacters)));
    }
    distinct.insert(std::move(lowered));
  }
  if (distinct.size() > kMaxTags) {
    return std::unexpected(AgentChannelsError::invalid_input(
        fmt::format("{} supports at most {} tags", field, kMaxTags)));
  }
  return TagList(distinct.begin(), distinct.end());
}

AgentResult<std::string> encode_tag_list(const TagList& tags) {
  try {
    return nlohmann::json(tags).dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(AgentChannelsError::json(error.what()));
  }
}

sqlite::Result<TagList> read_tags_column(const sqlite::Statement& row, int column) {
  ParsedTags parsed = parse_stored_tags(row, column);
  if (!parsed.problem.empty())
    return std::unexpected(column_conversion_error(column, parsed.problem));
  auto normalized = normalize_tags(parsed.tags, "tags");
  if (!normalized)
    return std::unexpected(column_conversion_error(column, normalized.error().text()));
  return std::move(*normalized);
}

TagList read_tags_column_for_display(const sqlite::Statement& row, int column,
                                     std::string_view entity, int64_t id) {
  ParsedTags parsed = parse_stored_tags(row, column);
  std::string problem = std::move(parsed.problem);
  std::set<std::string> kept;
  for (const std::string& tag : parsed.tags) {
    const std::string_view trimmed = text::trim_white_space(tag);
    if (trimmed.empty()) continue;
    std::string lowered = lowercase(trimmed);
    if (scalar_count(lowered) > kMaxTagCharacters) {
      problem = fmt::format("tags entries must be at most {} characters", kMaxTagCharacters);
      continue;
    }
    kept.insert(std::move(lowered));
  }
  TagList tags(kept.begin(), kept.end());
  if (tags.size() > kMaxTags) {
    problem = fmt::format("tags supports at most {} tags", kMaxTags);
    tags.resize(kMaxTags);
  }
  if (!problem.empty()) {
    log_info("AgentChannels",
             "{} {} has a damaged tags value ({}); read with the {} tags it can keep", entity, id,
             problem, tags.size());
  }
  return tags;
}

}  // namespace plax::agent_channels
