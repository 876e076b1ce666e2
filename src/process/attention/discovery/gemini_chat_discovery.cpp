#include "process/attention/discovery/gemini_chat_discovery.hpp"

#include <fmt/format.h>
#include "common/sha256.hpp"

#include <array>
#include <set>
#include <system_error>

#include "process/attention/discovery/discovery_polling.hpp"
#include "process/attention/evidence/evidence_file_read.hpp"
#include "process/attention/evidence/evidence_time.hpp"
#include "process/attention/evidence/path_equivalence.hpp"
#include "process/attention/observations/session_id_format.hpp"

namespace plax::attention {
namespace {

constexpr std::size_t kProjectsFileLimit = 1'048'576;
constexpr std::size_t kChatFileLimit = 262'144;

bool plain_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The member of "projects" registered for the launch folder: its path text and short name.
std::optional<std::pair<std::string, std::string>> registered_project(const GeminiDiscovery& plan) {
  auto projects_file = read_json_file_bounded(plan.home / "projects.json", kProjectsFileLimit);
  if (!projects_file || !projects_file->is_object()) return std::nullopt;
  auto projects = projects_file->find("projects");
  if (projects == projects_file->end() || !projects->is_object()) return std::nullopt;
  for (const auto& [path, short_name] : projects->items()) {
    if (!short_name.is_string()) continue;
    if (!paths_equivalent(std::filesystem::path(path), plan.launch_cwd)) continue;
    auto name = short_name.get<std::string>();
    if (!plain_component(name)) return std::nullopt;
    return std::pair{path, std::move(name)};
  }
  return std::nullopt;
}

const std::string* string_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// The session id a chat file names when it is the main chat of this project, started within
// the launch's evidence window.
std::optional<std::string> chat_session(const nlohmann::json& chat, const std::string& hash,
                                        int64_t launch_ms, int64_t now_ms) {
  const std::string* kind = string_member(chat, "kind");
  if (kind == nullptr || *kind != "main") return std::nullopt;
  const std::string* project_hash = string_member(chat, "projectHash");
  if (project_hash == nullptr || *project_hash != hash) return std::nullopt;
  auto messages = chat.find("messages");
  if (messages == chat.end() || !messages->is_array()) return std::nullopt;
  const std::string* session_id = string_member(chat, "sessionId");
  if (session_id == nullptr || !is_valid_provider_session_id(AgentToolType::Gemini, *session_id)) {
    return std::nullopt;
  }
  const std::string* start_time = string_member(chat, "startTime");
  if (start_time == nullptr) return std::nullopt;
  auto started = parse_rfc3339_ms(*start_time);
  if (!started || !in_evidence_window(*started, launch_ms, now_ms)) return std::nullopt;
  return *session_id;
}

}  // namespace

std::string gemini_project_hash(std::string_view project_path) { return sha256_hex(project_path); }

std::expected<std::optional<std::string>, GeminiScanFailure> scan_gemini_chats(
    const GeminiDiscovery& plan, int64_t launch_ms, int64_t now_ms) {
  auto project = registered_project(plan);
  if (!project) return std::nullopt;
  const std::string hash = gemini_project_hash(project->first);
  const auto chats = plan.home / "tmp" / project->second / "chats";

  std::error_code error;
  std::filesystem::directory_iterator entries(chats, error);
  if (error) return std::nullopt;
  std::set<std::string> sessions;
  std::size_t examined = 0;
  for (auto& it = entries; it != std::filesystem::directory_iterator();) {
    if (examined >= kMaxGeminiChatEntries || sessions.size() >= 2) {
      return std::unexpected(GeminiScanFailure{});
    }
    ++examined;
    const auto& entry = *it;
    const std::string name = entry.path().filename().string();
    if (!plan.existing_chat_files.contains(name)) {
      std::error_code kind_error;
      const auto status = entry.symlink_status(kind_error);
      if (!kind_error && std::filesystem::is_regular_file(status)) {
        auto chat = read_json_file_bounded(entry.path(), kChatFileLimit);
        if (chat && chat->is_object()) {
          if (auto id = chat_session(*chat, hash, launch_ms, now_ms)) sessions.insert(*id);
        }
      }
    }
    it.increment(error);
    if (error) return std::unexpected(GeminiScanFailure{});
  }
  if (sessions.size() >= 2) return std::unexpected(GeminiScanFailure{});
  if (sessions.empty()) return std::nullopt;
  return *sessions.begin();
}

DiscoveryOutcome discover_gemini_session(const GeminiDiscovery& plan, DiscoveryContext& context) {
  std::optional<std::string> previous;
  while (true) {
    if (!wait_or_stop(context.control, kDiscoveryPollInterval))
      return DiscoveryOutcome::no_result();
    if (!process_unchanged(context.plan.process)) return DiscoveryOutcome::no_result();
    auto scan = scan_gemini_chats(plan, context.plan.launch_ms, unix_now_ms());
    if (!scan) return DiscoveryOutcome::native_error();
    if (*scan && *scan == previous) {
      return process_unchanged(context.plan.process) ? DiscoveryOutcome::found(**scan)
                                                     : DiscoveryOutcome::no_result();
    }
    previous = std::move(*scan);
  }
}

}  // namespace plax::attention
