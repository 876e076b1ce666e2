#pragma once

// Where Codex keeps its rollout files, and the exact shape of a rollout file's path:
// <home>/sessions/YYYY/MM/DD/rollout-YYYY-MM-DDTHH-MM-SS-<session id>.jsonl

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plax::attention {

/// The Codex home folder: CODEX_HOME when set, else ".codex" in HOME; nothing when neither is.
std::optional<std::filesystem::path> codex_home_dir();

/// True for exactly 19 bytes of the form YYYY-MM-DDTHH-MM-SS (digits not checked as a date).
bool is_rollout_timestamp(std::string_view text);

/// True for a canonical UUID in lower case without surrounding white space.
bool is_lowercase_uuid(std::string_view text);

struct RolloutPath {
  std::filesystem::path codex_home;
  std::string session_id;

  friend bool operator==(const RolloutPath&, const RolloutPath&) = default;
};

/// The Codex home and session id of a path that names a rollout file; nothing for a relative
/// path, a path with a "." or ".." component, or any other shape.
std::optional<RolloutPath> parse_rollout_path(const std::filesystem::path& path);

}  // namespace plax::attention
