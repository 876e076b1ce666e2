#include "process/instance/program_status_notifier.hpp"

#include "common/unicode_text.hpp"

namespace plax {
namespace {

int attention_rank(ProgramAttentionKind kind) {
  switch (kind) {
    case ProgramAttentionKind::Finished:
      return 1;
    case ProgramAttentionKind::Failed:
      return 2;
    default:
      return 3;
  }
}

NotificationAttentionReason attention_reason(ProgramAttentionKind kind) {
  switch (kind) {
    case ProgramAttentionKind::Finished:
      return NotificationAttentionReason::ProgramStatusCompleted;
    case ProgramAttentionKind::Failed:
      return NotificationAttentionReason::ProgramStatusFailed;
    default:
      return NotificationAttentionReason::ProgramStatusBlocked;
  }
}

bool is_invisible_formatting(char32_t c) {
  return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         c == 0x2064 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

/// Without invisible formatting characters, trimmed.
std::string clean_text(std::string_view raw) {
  std::string cleaned;
  for (size_t pos = 0; pos < raw.size();) {
    const text::DecodedChar decoded = text::decode_utf8_at(raw, pos);
    if (!is_invisible_formatting(decoded.code_point)) cleaned += raw.substr(pos, decoded.length);
    pos += decoded.length;
  }
  return std::string(text::trim_white_space(cleaned));
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string_view program_attention_label(ProgramAttentionKind kind) {
  switch (kind) {
    case ProgramAttentionKind::Permission:
      return "Waiting for permission";
    case ProgramAttentionKind::Answer:
      return "Waiting for an answer";
    case ProgramAttentionKind::SignIn:
      return "Waiting for sign-in";
    case ProgramAttentionKind::Input:
      return "Waiting for input";
    case ProgramAttentionKind::Failed:
      return "Failed";
    case ProgramAttentionKind::Finished:
      return "Finished";
  }
  return "Waiting for input";
}

void notify_program_status(EventEmitter* emitter, const NotifiedProcess& process,
                           ProgramStatusNotifier& notifier,
                           const std::vector<ProgramListItem>& programs,
                           NotificationRateLimiter& limiter,
                           std::chrono::steady_clock::time_point now) {
  std::map<std::string, ProgramAttentionKind> seen;
  const ProgramListItem* candidate = nullptr;
  ProgramAttentionKind candidate_kind = ProgramAttentionKind::Input;
  for (const ProgramListItem& program : programs) {
    const auto kind = program_attention_kind(program.state, program.blocked_reason);
    if (!kind) continue;
    seen[program.id] = *kind;
    auto before = notifier.seen.find(program.id);
    if (before != notifier.seen.end() && before->second == *kind) continue;
    if (candidate == nullptr || attention_rank(*kind) >= attention_rank(candidate_kind)) {
      candidate = &program;
      candidate_kind = *kind;
    }
  }
  notifier.seen = std::move(seen);

  std::optional<uint64_t> resolved;
  if (notifier.notified_id) {
    auto still = notifier.seen.find(*notifier.notified_id);
    if (still == notifier.seen.end() || still->second != notifier.notified_kind) {
      notifier.notified_id.reset();
      resolved = notifier.notified_revision;
    }
  }

  const std::shared_ptr<NotificationAttentionRegistry> registry = process.registry.lock();
  if (registry == nullptr || emitter == nullptr) return;
  if (resolved) registry->publish_revision(process.process_id, *resolved);
  if (candidate == nullptr ||
      (process.notifications_enabled && !process.notifications_enabled->load())) {
    return;
  }

  std::optional<std::string> heading;
  if (candidate->title) {
    heading = non_empty(clean_text(*candidate->title));
  } else if (candidate->effective_app) {
    heading = non_empty(clean_text(*candidate->effective_app));
  }
  std::optional<std::string> message =
      candidate->msg ? non_empty(clean_text(*candidate->msg)) : std::nullopt;
  std::string body = message ? *message : std::string(program_attention_label(candidate_kind));

  const auto revision = registry->emit_revision(NotificationAttentionEntry{
      process.process_id, process.project_id, process.process_name, process.project_name,
      process.kind, heading, body, attention_reason(candidate_kind)});
  if (!revision) return;
  notifier.notified_id = candidate->id;
  notifier.notified_revision = *revision;
  notifier.notified_kind = candidate_kind;

  if (!limiter.try_acquire(now)) return;
  (void)emit_terminal_notification(
      *emitter,
      TerminalNotificationEvent{process.process_id, process.project_id, process.process_name,
                                process.project_name, "program_status", heading, body, *revision});
}

std::expected<void, std::string> emit_terminal_notification(
    EventEmitter& emitter, const TerminalNotificationEvent& event) {
  nlohmann::ordered_json payload;
  payload["processId"] = event.process_id;
  payload["projectId"] = event.project_id;
  payload["processName"] = event.process_name;
  payload["projectName"] = event.project_name;
  payload["notificationType"] = event.notification_type;
  payload["title"] = event.title ? nlohmann::ordered_json(*event.title) : nullptr;
  payload["body"] = event.body;
  payload["attentionEntryRevision"] = event.attention_entry_revision;
  return emitter.emit("terminal-notification", payload);
}

void emit_process_title_changed(EventEmitter& emitter, const TitledProcess& process,
                                const std::optional<std::string>& title, uint64_t run_id) {
  nlohmann::ordered_json payload;
  payload["processId"] = process.process_id;
  payload["projectId"] = process.project_id;
  payload["title"] = title && !title->empty() ? nlohmann::ordered_json(*title) : nullptr;
  payload["runId"] = run_id;
  payload["command"] = process.command;
  const auto tool = agent_tool_type_from_byte(process.agent_tool_type);
  payload["agentToolType"] =
      tool ? nlohmann::ordered_json(agent_tool_type_wire_name(*tool)) : nullptr;
  payload["workingDirectory"] = process.working_directory;
  (void)emitter.emit("process-title-changed", payload);
}

}  // namespace plax
