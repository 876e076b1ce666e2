#pragma once

// Finding the transcript file of the agent session a managed process runs, so that input
// written to the agent can later be found in it. Found paths are cached per process and
// session; a cached file that is gone is searched for again.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/instance/session_identity/agent_session_identity_authority.hpp"
#include "process/manager/process_kind.hpp"
#include "process/manager/process_registry.hpp"

namespace plax {

/// The transcript of a session as it stood when a message was about to be written.
struct TranscriptBaseline {
  std::filesystem::path path;
  std::string normalized_message;
  uint64_t size = 0;
  AgentToolType provider = AgentToolType::Claude;
  friend bool operator==(const TranscriptBaseline&, const TranscriptBaseline&) = default;
};

/// Sessions a lookup accepts: 1 to 128 ASCII letters, digits, "-" or "_".
bool is_transcript_session_id(std::string_view session_id);

/// The subfolders of `folder` (links to folders left out), by path, last first; nothing
/// when it cannot be listed.
std::vector<std::filesystem::path> list_subfolders_newest_first(
    const std::filesystem::path& folder);

/// The words of `text`, split at Unicode white space, joined by single spaces.
std::string normalize_message_text(std::string_view text);

/// Day folders of one Codex home examined at most.
inline constexpr std::size_t kCodexTranscriptDayFolders = 400;

/// The Codex rollout file of `session_id` under the "sessions" tree of any of `homes`.
std::optional<std::filesystem::path> find_codex_transcript(
    const std::vector<std::filesystem::path>& homes, std::string_view session_id);
/// Claude's "<session id>.jsonl" one level below "projects" of any of `config_dirs`.
std::optional<std::filesystem::path> find_claude_transcript(
    const std::vector<std::filesystem::path>& config_dirs, std::string_view session_id);

/// Found transcript paths by (process id, session id).
class TranscriptPathCache {
 public:
  static constexpr std::size_t kCapacity = 256;

  std::optional<std::pair<AgentToolType, std::filesystem::path>> find(
      int64_t process_id, const std::string& session_id);
  /// Empties the cache first when it already holds `kCapacity` entries.
  void insert(int64_t process_id, const std::string& session_id, AgentToolType provider,
              std::filesystem::path path);
  std::size_t size();

 private:
  std::mutex mutex_;
  std::map<std::pair<int64_t, std::string>, std::pair<AgentToolType, std::filesystem::path>>
      entries_;
};

/// The one cache of this program.
TranscriptPathCache& transcript_path_cache();

/// The transcript of the Claude or Codex session process `process_id` runs, with `message`
/// normalised; nothing when any step fails, the message normalises to nothing or is a
/// command (begins with "/"). An error only when the session authority is poisoned.
std::expected<std::optional<TranscriptBaseline>, SessionIdentityAuthorityPoisoned>
locate_session_transcript(ProcessRegistry& registry, int64_t process_id, std::string_view message,
                          TranscriptPathCache& cache = transcript_path_cache());

}  // namespace plax
