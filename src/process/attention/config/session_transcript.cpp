#include "process/attention/config/session_transcript.hpp"

#include <algorithm>
#include <system_error>

#include "common/unicode_text.hpp"
#include "process/attention/config/agent_config_dirs.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

/// A regular file once links are followed, but not itself a link.
bool is_plain_regular_file(const fs::path& path) {
  std::error_code error;
  const auto own = fs::symlink_status(path, error);
  if (error || fs::is_symlink(own)) return false;
  const auto followed = fs::status(path, error);
  return !error && fs::is_regular_file(followed);
}

}  // namespace

bool is_transcript_session_id(std::string_view session_id) {
  if (session_id.empty() || session_id.size() > 128) return false;
  return std::all_of(session_id.begin(), session_id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
  });
}

std::vector<fs::path> list_subfolders_newest_first(const fs::path& folder) {
  std::vector<fs::path> folders;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return {};
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return {};
    std::error_code entry_error;
    if (it->is_symlink(entry_error) || entry_error) continue;
    if (it->is_directory(entry_error) && !entry_error) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end(), std::greater<>());
  return folders;
}

std::string normalize_message_text(std::string_view input) {
  std::string out;
  std::size_t word_start = std::string::npos;
  std::size_t position = 0;
  auto close_word = [&](std::size_t end) {
    if (word_start == std::string::npos) return;
    if (!out.empty()) out.push_back(' ');
    out.append(input.substr(word_start, end - word_start));
    word_start = std::string::npos;
  };
  while (position < input.size()) {
    const std::size_t start = position;
    const char32_t c = text::next_valid_utf8(input, position);
    if (text::is_white_space(c)) {
      close_word(start);
    } else if (word_start == std::string::npos) {
      word_start = start;
    }
  }
  close_word(input.size());
  return out;
}

std::optional<fs::path> find_codex_transcript(const std::vector<fs::path>& homes,
                                              std::string_view session_id) {
  const std::string suffix = "-" + std::string(session_id) + ".jsonl";
  for (const fs::path& home : homes) {
    std::vector<fs::path> days;
    for (const fs::path& year : list_subfolders_newest_first(home / "sessions")) {
      for (const fs::path& month : list_subfolders_newest_first(year)) {
        for (fs::path& day : list_subfolders_newest_first(month)) days.push_back(std::move(day));
      }
    }
    if (days.size() > kCodexTranscriptDayFolders) days.resize(kCodexTranscriptDayFolders);
    for (const fs::path& day : days) {
      std::error_code error;
      fs::directory_iterator it(day, error);
      if (error) continue;
      for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (!text::is_valid_utf8(name) || !name.starts_with("rollout-") ||
            !name.ends_with(suffix)) {
          continue;
        }
        if (is_plain_regular_file(it->path())) return it->path();
      }
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_claude_transcript(const std::vector<fs::path>& config_dirs,
                                               std::string_view session_id) {
  const std::string file = std::string(session_id) + ".jsonl";
  for (const fs::path& dir : config_dirs) {
    std::error_code error;
    fs::directory_iterator it(dir / "projects", error);
    if (error) continue;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
      if (error) break;
      fs::path candidate = it->path() / file;
      if (is_plain_regular_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<AgentToolType, fs::path>> TranscriptPathCache::find(
    int64_t process_id, const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find({process_id, session_id});
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void TranscriptPathCache::insert(int64_t process_id, const std::string& session_id,
                                 AgentToolType provider, fs::path path) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kCapacity) entries_.clear();
  entries_[{process_id, session_id}] = {provider, std::move(path)};
}

std::size_t TranscriptPathCache::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

TranscriptPathCache& transcript_path_cache() {
  static TranscriptPathCache cache;
  return cache;
}

std::expected<std::optional<TranscriptBaseline>, SessionIdentityAuthorityPoisoned>
locate_session_transcript(ProcessRegistry& registry, int64_t process_id, std::string_view message,
                          TranscriptPathCache& cache) {
  using Result = std::optional<TranscriptBaseline>;
  const auto instance = registry.get_process_instance(process_id);
  if (!instance) return Result{};

  std::optional<AgentToolType> provider;
  std::optional<std::string> session_id;
  std::optional<uint32_t> pid;
  {
    auto state = (*instance)->lock();
    if (!state) return Result{};
    provider = (*state)->agent_tool_type;
    pid = (*state)->pid;
    if ((*state)->agent) {
      auto current = (*state)->agent->session_identity()->current_session_id();
      if (!current) return std::unexpected(current.error());
      session_id = std::move(*current);
    }
  }
  if (provider != AgentToolType::Claude && provider != AgentToolType::Codex) return Result{};
  if (!session_id || !is_transcript_session_id(*session_id)) return Result{};

  std::optional<fs::path> path;
  if (auto cached = cache.find(process_id, *session_id);
      cached && is_plain_regular_file(cached->second)) {
    provider = cached->first;
    path = std::move(cached->second);
  } else {
    if (*provider == AgentToolType::Codex) {
      const auto os_pid = pid ? std::optional<int64_t>(*pid) : std::nullopt;
      path = find_codex_transcript(codex_home_dirs(os_pid), *session_id);
    } else {
      std::vector<fs::path> dirs;
      if (pid) {
        dirs = claude_config_dirs(static_cast<int64_t>(*pid));
      } else if (auto home = own_environment_variable("HOME")) {
        dirs.push_back(fs::path(*home) / ".claude");
      }
      path = find_claude_transcript(dirs, *session_id);
    }
    if (!path) return Result{};
    cache.insert(process_id, *session_id, *provider, *path);
  }

  std::string normalized = normalize_message_text(text::utf8_lossy(message));
  if (normalized.empty() || normalized.starts_with('/')) return Result{};
  std::error_code error;
  const auto size = fs::file_size(*path, error);
  if (error) return Result{};
  return TranscriptBaseline{*path, std::move(normalized), size, *provider};
}

}  // namespace plax
