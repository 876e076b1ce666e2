#include "ops/deletion/closing_actors.hpp"

#include <algorithm>
#include <optional>

#include "db/actor_cleanup_outbox.hpp"

namespace plax {
namespace {

constexpr std::string_view kMcpActorPrefix = "mcp-";

bool contains(std::span<const int64_t> ids, std::optional<int64_t> id) {
  return id && std::ranges::find(ids, *id) != ids.end();
}

void sort_unique(std::vector<std::string>& ids) {
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

std::string mcp_session_actor_id(const std::string& session_id) {
  return std::string(kMcpActorPrefix) + session_id;
}

std::vector<std::string> affected_actor_ids(ProcessRemovalRuntime& runtime,
                                            std::span<const int64_t> process_ids) {
  std::vector<std::string> actors;
  for (const McpSessionAttachment& session : runtime.mcp_session_attachments()) {
    if (contains(process_ids, session.bound_process_id) ||
        contains(process_ids, session.detected_process_id)) {
      actors.push_back(mcp_session_actor_id(session.session_id));
    }
  }
  sort_unique(actors);
  return actors;
}

std::expected<std::vector<std::string>, ProcessOperationError> collect_closing_actors(
    ProcessRemovalRuntime& runtime, std::span<const int64_t> closing_process_ids) {
  const std::vector<std::string> candidates = affected_actor_ids(runtime, closing_process_ids);
  // Looked up again: a session may have been attached elsewhere since the first read.
  const std::vector<McpSessionAttachment> sessions = runtime.mcp_session_attachments();
  std::vector<std::string> closing;
  for (const std::string& actor : candidates) {
    if (actor.size() <= kMcpActorPrefix.size() || !actor.starts_with(kMcpActorPrefix)) continue;
    const std::string session_id = actor.substr(kMcpActorPrefix.size());
    auto session = std::ranges::find(sessions, session_id, &McpSessionAttachment::session_id);
    if (session != sessions.end()) {
      const bool lives_on = (session->bound_process_id &&
                             !contains(closing_process_ids, session->bound_process_id)) ||
                            (session->detected_process_id &&
                             !contains(closing_process_ids, session->detected_process_id));
      if (lives_on) continue;
    }
    closing.push_back(actor);
  }
  sort_unique(closing);

  auto pending = load_deletion_blockers(runtime.process_database());
  if (!pending) {
    return std::unexpected(ProcessOperationError::operation_failed(pending.error().display()));
  }
  std::erase_if(closing, [&](const std::string& actor) {
    return std::ranges::find(*pending, actor, &DeletionBlocker::actor_id) != pending->end();
  });
  return closing;
}

std::expected<void, std::string> cancel_closing_timers(ProcessRemovalRuntime& runtime,
                                                       std::span<const int64_t> process_ids,
                                                       std::span<const std::string> actor_ids) {
  if (process_ids.empty() && actor_ids.empty()) return {};
  return runtime.cancel_timers_for_closing_processes(process_ids, actor_ids);
}

}  // namespace plax
